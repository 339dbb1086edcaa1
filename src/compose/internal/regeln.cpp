/*
 * Holds small, stateless helpers that turn the text fields of a compose service into process
 * settings. They derive a container port from `ports` and `expose`, and the target of a
 * named-volume mount. They build a shell line from a command text or list, and a cron schedule
 * from a `while ...; sleep N; done` loop. ganzzahl is the single number parser, used by portAus
 * through positiv and by schleifenZeitplan directly. schuetzen quotes list words for befehlAus,
 * and einhaengung with istBindung feeds volumePfad. The only shared data are the compiled loop
 * pattern and constant tables.
 */
#include "compose/internal/regeln.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "basis/leerraum.h"
#include "basis/text.h"

namespace tavik::compose {

namespace {

using basis::teilen;

std::string_view ohneTcp(std::string_view eintrag) {
  // Only "/tcp" is stripped, so "53/udp" keeps its suffix and then fails as a number.
  if (eintrag.ends_with("/tcp")) eintrag.remove_suffix(4);
  return eintrag;
}

std::optional<int64_t> positiv(std::string_view text) {
  auto n = ganzzahl(text);
  // Zero and negatives are no ports: "8080:0" yields nothing.
  if (n && *n > 0) return n;
  return std::nullopt;
}

// Undoes the quoting of a script that was written inside quotes after "-c ", so that a body taken
// out of it runs as its author meant: inside single quotes only '\'' stands for a quote, inside
// double quotes a backslash escapes $ ` " \ and a line break.
std::string entquoten(char quote, std::string_view innen) {
  std::string aus;
  aus.reserve(innen.size());
  for (size_t i = 0; i < innen.size(); ++i) {
    // The four characters '\'' close the quote, add an escaped quote and reopen it. They become
    // one quote, and `i` skips the three extra characters.
    if (quote == '\'' && innen.substr(i, 4) == "'\\''") {
      aus += '\'';
      i += 3;
    } else if (quote == '"' && innen[i] == '\\' && i + 1 < innen.size() &&
               std::string_view("$`\"\\\n").find(innen[i + 1]) != std::string_view::npos) {
      // Backslash plus line break is a line continuation, so both characters vanish. A backslash
      // before any other character is kept as written.
      if (innen[i + 1] != '\n') aus += innen[i + 1];
      ++i;
    } else {
      aus += innen[i];
    }
  }
  return aus;
}

}  // namespace

std::optional<int64_t> ganzzahl(std::string_view text) {
  bool negativ = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negativ = text[0] == '-';
    text.remove_prefix(1);
  }
  // The digit check comes first, because from_chars alone would accept a leading part of "12abc"
  // and stop there; the end-pointer test below then only catches overflow.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint64_t u = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negativ) {
    if (u > kMax) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  // A negative may reach one more than the positive limit, so int64 min is representable. Negating
  // kMax + 1 as int64 would overflow, hence the separate case.
  if (u > kMax + 1) return std::nullopt;
  return u == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(u);
}

std::optional<int64_t> portAus(const std::vector<std::string>& ports,
                               const std::vector<std::string>& expose) {
  for (const std::string& eintrag : ports) {
    auto teile = teilen(ohneTcp(eintrag), ':');
    if (auto p = positiv(teile.back())) return p;
  }
  for (const std::string& eintrag : expose)
    if (auto p = positiv(ohneTcp(eintrag))) return p;
  return std::nullopt;
}

std::optional<Einhaengung> einhaengung(std::string_view eintrag) {
  auto teile = teilen(eintrag, ':');
  if (teile.size() < 2) return std::nullopt;
  Einhaengung e;
  // A Windows drive letter splits the source at its own colon. For "D:\data:/data" the parts are
  // D, \data and /data: the second part lacks a leading slash and there are three parts, so source
  // "D:\data" and target "/data". For "pgdata:/data:ro", source pgdata and target /data; the mode
  // is ignored.
  if (teile[1].starts_with("/") || teile.size() == 2) {
    e.quelle = teile[0];
    e.ziel = teile[1];
  } else {
    e.quelle = fmt::format("{}:{}", teile[0], teile[1]);
    e.ziel = teile[2];
  }
  // The prefix test also rejects "/tmpfiles", not just /tmp and paths below it.
  if (!e.ziel.starts_with("/") || e.ziel == "/" || e.ziel.starts_with("/tmp")) return std::nullopt;
  return e;
}

bool istBindung(std::string_view quelle) {
  // An empty source, any slash or backslash, or a leading ".", "~" or "$" marks a host path. A
  // plain word like "pgdata" is a named volume.
  return quelle.empty() || quelle.find_first_of("/\\") != std::string_view::npos ||
         quelle.starts_with(".") || quelle.starts_with("~") || quelle.starts_with("$");
}

std::optional<std::string> volumePfad(const std::vector<std::string>& volumes) {
  for (const std::string& eintrag : volumes)
    if (auto e = einhaengung(eintrag); e && !istBindung(e->quelle)) return e->ziel;
  return std::nullopt;
}

std::string befehlAus(const basis::Json& command) {
  if (command.is_string()) return command.get<std::string>();
  // A string is returned unquoted and unchanged; only list words are quoted.
  if (!command.is_array()) return "";
  std::string text;
  for (size_t i = 0; i < command.size(); ++i) {
    const basis::Json& wort = command[i];
    // A null word reads as an empty text; anything else that is not a text spoils the list.
    if (!wort.is_string() && !wort.is_null()) return "";
    if (i > 0) text += ' ';
    text += schuetzen(wort.is_string() ? wort.get_ref<const std::string&>() : std::string());
  }
  return text;
}

std::string schuetzen(std::string_view wort) {
  constexpr std::string_view kBesonders = " \t\n\"'\\$`&|;<>()*?[]#~!";
  // An empty word is quoted as '' so it stays a separate argument. Bytes outside this set, such as
  // "ä", leave a word unquoted.
  if (!wort.empty() && wort.find_first_of(kBesonders) == std::string_view::npos)
    return std::string(wort);
  std::string aus = "'";
  for (char c : wort) {
    // Inside single quotes a quote can only be written by closing, escaping and reopening: it's
    // becomes 'it'\''s'.
    if (c == '\'')
      aus += "'\\''";
    else
      aus += c;
  }
  aus += '\'';
  return aus;
}

std::optional<Schleife> schleifenZeitplan(std::string_view befehl) {
  // (?s) lets the body span line breaks. The lazy body ends at the first `sleep N` followed by
  // `done`. `true` and `:` both count as conditions, and separators may be ";" or whitespace.
  // `until` loops do not match.
  static const RE2 kSchleife(
      R"re((?s)while\s+(?:true|:)\s*;?\s*do\s+(.*?)\s*;?\s*sleep\s+(\d+)\s*;?\s*done)re");
  std::string suchtext(befehl);
  // Only the text after the first "-c " is searched. If it is wrapped in one kind of quote, the
  // quoting is undone first, so the body runs as the shell would have seen it.
  if (size_t c = befehl.find("-c "); c != std::string_view::npos) {
    std::string_view rest = basis::ohneLeerraumRand(befehl.substr(c + 3));
    suchtext = rest;
    if (rest.size() >= 2 && (rest[0] == '"' || rest[0] == '\'') && rest.front() == rest.back())
      suchtext = entquoten(rest[0], rest.substr(1, rest.size() - 2));
  }
  std::string rumpf, sekundenText;
  if (!RE2::PartialMatch(suchtext, kSchleife, &rumpf, &sekundenText)) return std::nullopt;
  std::string_view koerper = basis::ohneLeerraumRand(rumpf);
  // A body written as "do x; sleep" leaves a trailing ";" that must not end up in the new command.
  if (koerper.ends_with(";"))
    koerper = basis::ohneLeerraumRand(koerper.substr(0, koerper.size() - 1));
  auto sekunden = ganzzahl(sekundenText);
  // Too many digits for 64 bits, or an empty body as in `while true; do sleep 60; done`, means no
  // loop is reported at all.
  if (!sekunden || koerper.empty()) return std::nullopt;
  Schleife s;
  s.zeitplan = zeitplanFuer(*sekunden);
  if (s.zeitplan) {
    s.befehl = std::string(koerper);
    s.hinweis = fmt::format(
        "der Befehl war eine Warteschleife mit `sleep {}`. Daraus wurde der Zeitplan `{}` — als "
        "Dauerläufer zahlst du rund um die Uhr Speicher fürs Schlafen, und ein Absturz im Schlaf "
        "fällt niemandem auf.",
        *sekunden, *s.zeitplan);
  } else {
    // Without a clean schedule only the note is set; `befehl` and `zeitplan` stay empty, so the
    // caller keeps the original command.
    s.hinweis = fmt::format(
        "der Befehl ist eine Warteschleife mit `sleep {0}`. Das ist ein Zeitplan und kein "
        "Dauerläufer — {0} Sekunden fallen aber auf keinen sauberen Plan. Trag `schedule` selbst "
        "nach, sonst zahlst du rund um die Uhr Speicher fürs Schlafen.",
        *sekunden);
  }
  return s;
}

std::optional<std::string> zeitplanFuer(int64_t sekunden) {
  if (sekunden <= 0) return std::nullopt;
  if (sekunden == 86400) return "0 0 * * *";
  if (sekunden % 3600 == 0 && 24 % (sekunden / 3600) == 0) {
    int64_t h = sekunden / 3600;
    return h == 1 ? std::string("0 * * * *") : fmt::format("0 */{} * * *", h);
  }
  if (sekunden % 60 == 0 && 60 % (sekunden / 60) == 0) {
    int64_t m = sekunden / 60;
    return m == 1 ? std::string("* * * * *") : fmt::format("*/{} * * * *", m);
  }
  return std::nullopt;
}

std::string kurzname(std::string_view abbild) {
  // Cutting after the last "/" first drops a registry port. "localhost:5000/team/redis@sha256:abc"
  // becomes "redis@sha256:abc", then the cut at "@" leaves "redis".
  if (size_t s = abbild.rfind('/'); s != std::string_view::npos) abbild.remove_prefix(s + 1);
  return std::string(abbild.substr(0, abbild.find_first_of(":@")));
}

std::optional<int64_t> portFuerAbbild(std::string_view kurz) {
  static constexpr std::array<std::pair<std::string_view, int64_t>, 11> kPorts{{
      {"postgres", 5432},
      {"postgis", 5432},
      {"mysql", 3306},
      {"mariadb", 3306},
      {"redis", 6379},
      {"valkey", 6379},
      {"mongo", 27017},
      {"rabbitmq", 5672},
      {"memcached", 11211},
      {"minio", 9000},
      {"elasticsearch", 9200},
  }};
  // Only exact short names match, so "postgresql" finds no port.
  for (const auto& [name, port] : kPorts)
    if (name == kurz) return port;
  return std::nullopt;
}

bool istZustandsbehaftet(std::string_view kurz) {
  static constexpr std::array<std::string_view, 7> kMitDaten{
      "minio", "mongo", "mysql", "mariadb", "postgis", "postgres", "elasticsearch"};
  return std::find(kMitDaten.begin(), kMitDaten.end(), kurz) != kMitDaten.end();
}

}  // namespace tavik::compose
