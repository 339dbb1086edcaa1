// Runtime control of a live app without a new deploy: restarting all processes or one, stopping
// and starting a process, pausing and resuming a schedule, triggering a schedule at once, running
// one command once, and reading, setting or releasing the app's size step. Each tool sends one
// control-plane request and does not wait for the action to complete; its answer is read
// leniently, since it only adds a note to a text the tool can write without it.
#pragma once

#include <string>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// Every tool takes `app` (empty: the project file in `pfad`). Unreadable arguments and a missing
// required argument are refused before the app is resolved; a refusal of the control plane is the
// call layer's text.

// `tavik_restart`: all processes (rolling), or only `prozess`.
basis::Result<std::string> neustart(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_process_pause`: stops `prozess` (required), or with `starten` starts it again.
basis::Result<std::string> prozessPause(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_cron_pause`: pauses the schedule `prozess` (required), or with `fortsetzen` resumes it.
basis::Result<std::string> zeitplanPause(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_cron_run`: triggers the schedule `prozess` (required) now.
basis::Result<std::string> cronLauf(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_run`: runs `befehl` (required, not blank; sent untrimmed) once in the environment of
// `prozess` (empty: the control plane takes the web process). The text names the process and
// command the control plane accepted, not the arguments.
basis::Result<std::string> einmalbefehl(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_scale`: with `freigeben` releases the set step, with `groesse` sets it (not checked
// here: the control plane judges it), else reads it. Both together are refused.
basis::Result<std::string> groesse(const Dienst& d, const basis::RohJSON& argumente);

}  // namespace tavik::mcp
