/*
 * Reads one JSON-RPC line into a Rahmen and writes a Rahmen back as one compact line. The helpers
 * below build answers, error answers and notifications and pick values out of params. id and
 * params stay raw JSON text, so an id is echoed exactly as the client wrote it.
 */
#include "mcp/protokoll/rahmen.h"

namespace tavik::mcp {

using basis::Error;
using basis::fehlschlag;
using basis::Result;

namespace {

// The index of each name is the case number in rahmenLesen's switch: 0 for jsonrpc up to 5 for
// error.
constexpr std::string_view kFelder[] = {"jsonrpc", "id", "method", "params", "result", "error"};

// The record field a key selects: exact match first, then a case-insensitive one.
int feldFuer(std::string_view schluessel) {
  // An exact match wins; otherwise ASCII case is ignored, so "Method" gives 2. Any other key gives
  // -1, which the switch skips.
  for (int i = 0; i < 6; ++i)
    if (kFelder[i] == schluessel) return i;
  for (int i = 0; i < 6; ++i) {
    std::string_view f = kFelder[i];
    if (f.size() != schluessel.size()) continue;
    bool gleich = true;
    for (size_t k = 0; k < f.size() && gleich; ++k) {
      char c = schluessel[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      gleich = c == f[k];
    }
    if (gleich) return i;
  }
  return -1;
}

Result<std::string> textFeld(std::string_view roh, std::string_view name) {
  auto w = basis::jsonLesen(roh);
  if (!w) return fehlschlag(w.error());
  // A JSON null counts as an absent text and yields the empty string.
  if (w->is_null()) return std::string();
  if (!w->is_string()) return fehlschlag(basis::typFehler(basis::jsonTypwort(*w), name, "string"));
  return w->get<std::string>();
}

}  // namespace

Result<Rahmen> rahmenLesen(std::string_view zeile) {
  auto felder = basis::objektFelder(zeile);
  if (!felder) return fehlschlag(felder.error());
  Rahmen r;
  // Keys are handled in order, so a repeated field keeps its last value. The exception is error,
  // where each occurrence only overwrites the code or message it carries.
  for (const auto& [schluessel, roh] : *felder) {
    switch (feldFuer(schluessel)) {
      case 0: {
        auto t = textFeld(roh, "Rahmen.jsonrpc");
        if (!t) return fehlschlag(t.error());
        r.jsonrpc = std::move(*t);
        break;
      }
      case 1:
        r.id = *RohJSON::aus(roh);
        break;
      case 2: {
        auto t = textFeld(roh, "Rahmen.method");
        if (!t) return fehlschlag(t.error());
        r.method = std::move(*t);
        break;
      }
      case 3:
        r.params = *RohJSON::aus(roh);
        break;
      case 4: {
        auto w = basis::jsonLesen(roh);
        if (!w) return fehlschlag(w.error());
        // A null result counts as none, so rahmenText leaves it out.
        if (w->is_null()) {
          r.result.reset();
        } else {
          r.result = std::move(*w);
        }
        break;
      }
      case 5: {
        auto w = basis::jsonLesen(roh);
        if (!w) return fehlschlag(w.error());
        if (w->is_null()) break;
        if (!w->is_object())
          return fehlschlag(basis::typFehler(basis::jsonTypwort(*w), "Rahmen.error", "Fehler"));
        Fehler f = r.error.value_or(Fehler{});
        auto c = basis::leseGanzOpt(*w, "code", "Fehler.code");
        if (!c) return fehlschlag(c.error());
        if (*c) f.code = **c;
        auto m = basis::leseTextOpt(*w, "message", "Fehler.message");
        if (!m) return fehlschlag(m.error());
        if (*m) f.message = **m;
        r.error = f;
        break;
      }
      default:
        break;
    }
  }
  return r;
}

std::string rahmenText(const Rahmen& r) {
  basis::ObjektSchreiber s;
  s.feld("jsonrpc", "2.0");
  // Empty id, method and params are left out, so a notification carries no id and an answer no
  // method.
  if (!r.id.leer()) s.roh("id", r.id);
  if (!r.method.empty()) s.feld("method", r.method);
  if (!r.params.leer()) s.roh("params", r.params);
  // A parsed result takes precedence; resultText is used only when there is none.
  if (r.result) {
    s.feld("result", *r.result);
  } else if (!r.resultText.empty()) {
    s.kodiert("result", r.resultText);
  }
  if (r.error) {
    basis::ObjektSchreiber e;
    e.feld("code", r.error->code).feld("message", r.error->message);
    if (r.error->data) e.feld("data", *r.error->data);
    s.kodiert("error", e.fertig());
  }
  return s.fertig();
}

Rahmen antwort(const RohJSON& id, Json result) {
  Rahmen r;
  r.id = id;
  r.result = std::move(result);
  return r;
}

Rahmen antwortText(const RohJSON& id, std::string result) {
  Rahmen r;
  r.id = id;
  r.resultText = std::move(result);
  return r;
}

Rahmen fehlerAntwort(const RohJSON& id, int64_t code, std::string message) {
  Rahmen r;
  r.id = id;
  r.error = Fehler{code, std::move(message), std::nullopt};
  return r;
}

Rahmen mitteilung(std::string method, std::optional<Json> params) {
  Rahmen r;
  r.method = std::move(method);
  if (params) r.params = RohJSON::von(*params);
  return r;
}

// Walks the path one key at a time from the params value and returns a copy of what it finds.
// Unreadable params or any missing step gives nullopt. Example: path capabilities, elicitation,
// url on {"capabilities":{"elicitation":{"url":{}}}} gives {}.
std::optional<Json> paramsPfad(const RohJSON& params,
                               std::initializer_list<std::string_view> pfad) {
  auto w = params.wert();
  if (!w) return std::nullopt;
  const Json* j = &*w;
  for (auto teil : pfad) {
    const Json* f = basis::feldSuchen(*j, teil);
    if (f == nullptr) return std::nullopt;
    j = f;
  }
  return *j;
}

}  // namespace tavik::mcp
