// The small rules of the compose translation: ports, mounts, commands and waiting loops. Private to
// the compose module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/json.h"

namespace tavik::compose {

// A whole number as the translation reads one: an optional sign and decimal digits, nothing else,
// within 64 bits.
std::optional<int64_t> ganzzahl(std::string_view text);

// The container port of a service: the first usable entry of `ports` (container part, "/tcp"
// allowed), then of `expose`. Other protocols and ranges never count.
std::optional<int64_t> portAus(const std::vector<std::string>& ports,
                               const std::vector<std::string>& expose);

struct Einhaengung {
  std::string quelle;
  std::string ziel;
};

// A volume entry (source:target[:mode], Windows drive letters allowed) as a mount into the
// container, or nullopt when it is none: a bare path, a target that is not absolute, "/" itself,
// or below /tmp.
std::optional<Einhaengung> einhaengung(std::string_view eintrag);

// Whether a mount source is a folder of the user's machine rather than a named volume.
bool istBindung(std::string_view quelle);

// The target of the first mount with a named volume as source.
std::optional<std::string> volumePfad(const std::vector<std::string>& volumes);

// The command as one shell text: a text stays as it is, a list of texts is quoted word by word
// for a POSIX shell; anything else is empty.
std::string befehlAus(const basis::Json& command);

// One word quoted for a POSIX shell: words without special characters stay, all others are put in
// single quotes.
std::string schuetzen(std::string_view wort);

// A recognised waiting loop (`while true; do BODY; sleep N; done`).
struct Schleife {
  std::string hinweis;                  // the note, without the service name in front
  std::optional<std::string> befehl;    // the body to run instead, when there is a schedule
  std::optional<std::string> zeitplan;  // the cron schedule for N seconds, if there is a clean one
};
std::optional<Schleife> schleifenZeitplan(std::string_view befehl);

// A cron schedule that runs every `sekunden`, if one fits exactly.
std::optional<std::string> zeitplanFuer(int64_t sekunden);

// The short name of an image reference: after the last "/", cut at the first ":" or "@".
std::string kurzname(std::string_view abbild);

// The documented default port of a well-known image, by short name.
std::optional<int64_t> portFuerAbbild(std::string_view kurz);

// Whether a well-known image keeps data, by short name.
bool istZustandsbehaftet(std::string_view kurz);

}  // namespace tavik::compose
