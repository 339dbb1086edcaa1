/*
 * Turns the control plane's JSON answers about an app and its domains into the records declared in
 * status_aussen.h. Each record has a reader that hands `datensatz` a lambda mapping JSON keys to
 * fields through an `AussenLeser`, by kind: text, whole number, flag, text list, nested object or
 * list. Nested objects and lists are read by calling the reader of the inner record, so
 * `appAussenLesen` builds the whole app from the smaller readers. The tests show that unknown keys
 * are ignored and that a mistyped field fails with a dotted path such as
 * `appAussen.processes.ready`.
 */
#include "mcp/werkzeuge/status_aussen.h"

#include "mcp/werkzeuge/aussen.h"

namespace tavik::mcp {
namespace {

// `measured_at` is taken as plain text, so an unreadable stamp such as "kaputt" still reads; only
// the rendering finds out that it does not parse.
basis::Result<MetrikAussen> metrikLesen(const basis::Json& w, const std::string& ort) {
  return datensatz<MetrikAussen>(w, ort, "metrics", [&](AussenLeser& l, MetrikAussen& m) {
    l.ganz("cpu_millis", m.CPUMillis);
    l.ganz("memory_bytes", m.MemoryBytes);
    l.text("measured_at", m.MeasuredAt);
  });
}

// `metrics` fills an optional, so a process without the key reads fine and simply has no
// measurement.
basis::Result<ProzessAussen> prozessLesen(const basis::Json& w, const std::string& ort) {
  return datensatz<ProzessAussen>(w, ort, "process", [&](AussenLeser& l, ProzessAussen& p) {
    l.text("name", p.Name);
    l.flag("ready", p.Ready);
    l.text("reason", p.Reason);
    l.flag("stale", p.Stale);
    l.objekt("metrics", p.Metrics, metrikLesen);
  });
}

// A `max_body_bytes` of 0 is read like any other number; the tests pair it with the origin
// "streaming".
basis::Result<AnfragegrenzeZeile> grenzeLesen(const basis::Json& w, const std::string& ort) {
  return datensatz<AnfragegrenzeZeile>(w, ort, "anfragegrenzeZeile",
                                       [&](AussenLeser& l, AnfragegrenzeZeile& g) {
                                         l.text("process", g.Process);
                                         l.ganz("max_body_bytes", g.MaxBodyBytes);
                                         l.text("max_body", g.MaxBody);
                                         l.text("origin", g.Origin);
                                         l.ganz("max_body_limit_bytes", g.MaxBodyLimitBytes);
                                       });
}

// The byte counts are whole numbers: a fraction such as 1.5 for `budget_bytes` fails the whole
// answer instead of being rounded.
basis::Result<BudgetAussen> budgetLesen(const basis::Json& w, const std::string& ort) {
  return datensatz<BudgetAussen>(w, ort, "budgetAussen", [&](AussenLeser& l, BudgetAussen& b) {
    l.text("size", b.Size);
    l.ganz("budget_bytes", b.BudgetBytes);
    l.ganz("allocated_bytes", b.AllocatedBytes);
    l.ganz("used_bytes", b.UsedBytes);
    l.flag("used_measured", b.UsedMeasured);
    l.texte("unmeasured", b.Unmeasured);
  });
}

basis::Result<HinweisAussen> hinweisLesen(const basis::Json& w, const std::string& ort) {
  return datensatz<HinweisAussen>(w, ort, "hinweisAussen", [&](AussenLeser& l, HinweisAussen& h) {
    l.text("code", h.Code);
    l.text("text", h.Text);
    l.text("process", h.Process);
  });
}

// `last_ok` fills an optional<bool>, so both an absent key and JSON null leave it unknown rather
// than false. The run times stay text and are parsed only for display.
basis::Result<ZeitplanAussen> zeitplanLesen(const basis::Json& w, const std::string& ort) {
  return datensatz<ZeitplanAussen>(w, ort, "zeitplanAussen",
                                   [&](AussenLeser& l, ZeitplanAussen& z) {
                                     l.text("name", z.Name);
                                     l.text("schedule", z.Schedule);
                                     l.text("timezone", z.Timezone);
                                     l.text("next_run", z.NextRun);
                                     l.flag("never_run", z.NeverRun);
                                     l.text("last_run", z.LastRun);
                                     l.flag("last_ok", z.LastOk);
                                     l.text("last_error", z.LastError);
                                   });
}

basis::Result<NaechstesAussen> naechstesLesen(const basis::Json& w, const std::string& ort) {
  return datensatz<NaechstesAussen>(w, ort, "next", [&](AussenLeser& l, NaechstesAussen& n) {
    l.text("code", n.Code);
    l.text("text", n.Text);
  });
}

}  // namespace

// Shared with the domain tools, so it reads the DNS record fields as well as the three that the
// status text shows.
basis::Result<DomainAussen> domainAussenLesen(const basis::Json& w, const std::string& ort) {
  return datensatz<DomainAussen>(w, ort, "eintragAussen", [&](AussenLeser& l, DomainAussen& e) {
    l.text("domain", e.Domain);
    l.text("state", e.State);
    l.flag("app_online", e.AppOnline);
    l.text("cname_target", e.CNAME);
    l.text("txt_name", e.TXTName);
    l.text("txt_value", e.TXTWert);
    l.text("a_record", e.ARecord);
    l.text("record_kind", e.Eintragsart);
    l.text("reason", e.Grund);
  });
}

// `art` is passed through to `datensatz`: read leniently, a mistyped field stays empty while the
// other fields are kept.
basis::Result<VolumeZeile> volumeZeileLesen(const basis::Json& w, const std::string& ort,
                                            Lesart art) {
  return datensatz<VolumeZeile>(
      w, ort, "volumeZeile",
      [&](AussenLeser& l, VolumeZeile& v) {
        l.text("process", v.Process);
        l.text("path", v.Path);
        l.text("requested", v.Requested);
        l.text("declared", v.Declared);
        l.text("origin", v.Origin);
        l.flag("backed_up", v.BackedUp);
        l.ganz("max_gib", v.MaxGiB);
      },
      art);
}

// `ort` is the root of the error path, and it falls back to "appAussen" when empty.
basis::Result<AppAussen> appAussenLesen(const basis::Json& w, std::string_view ort) {
  const std::string typ = ort.empty() ? "appAussen" : std::string(ort);
  // A JSON null answer gives an empty app, not an error.
  if (w.is_null()) return AppAussen{};
  // A value that is not an object is rejected before any field is read.
  if (auto ok = mussObjektSein(w, typ, "appAussen"); !ok) return basis::fehlschlag(ok.error());
  AppAussen a;
  AussenLeser l(w, typ);
  l.text("slug", a.Slug);
  l.text("url", a.URL);
  l.text("public_name", a.PublicName);
  l.text("public_url", a.PublicURL);
  l.text("public_host", a.PublicHost);
  l.text("access_mode", a.AccessMode);
  l.text("health", a.Health);
  l.text("status", a.Status);
  l.text("status_since", a.StatusSeit);
  // `liste` calls its reader with two arguments, so this lambda fixes the volume reader to its
  // default strict `Lesart`; a mistyped volume field inside an app answer therefore fails the app.
  l.liste("volumes", a.Volumes,
          [](const basis::Json& v, const std::string& o) { return volumeZeileLesen(v, o); });
  l.liste("request_limits", a.Anfragegrenzen, grenzeLesen);
  l.text("size", a.Size);
  l.text("error", a.Fehler);
  l.text("error_code", a.Fehlercode);
  l.objekt("next", a.Naechstes, naechstesLesen);
  l.liste("processes", a.Prozesse, prozessLesen);
  l.objekt("budget", a.Budget, budgetLesen);
  l.liste("notes", a.Hinweise, hinweisLesen);
  l.liste("schedules", a.Zeitplaene, zeitplanLesen);
  // A failure in any field, however deeply nested, turns the whole app answer into an error; no
  // partial app is returned.
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(ok.error());
  return a;
}

}  // namespace tavik::mcp
