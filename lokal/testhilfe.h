// Helpers for the tests of tavik-lokal: a server started in-process on free ports, a client that
// speaks to it over real sockets, and bundles packed with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "lokal/server.h"

namespace tavik::lokal::test {

// The access key standard() starts the server with; rufe sends it as the bearer token by default.
inline constexpr const char* kSchluessel = "test-schluessel";

// Status 0 means no HTTP answer arrived at all. `json` stays null when the body is not JSON, while
// `text` always holds the raw body.
struct Antwort {
  int status = 0;
  Json json;
  std::string text;
  httplib::Headers kopf;
};

// One file of a test bundle; `typ` is AE_IFREG, AE_IFLNK or AE_IFDIR.
struct Eintrag {
  std::string name, inhalt;
  // For AE_IFLNK `inhalt` is the link target; for AE_IFDIR it is ignored.
  unsigned typ = AE_IFREG;
};

// A tar archive of the entries, gzip'd unless `gzip` is false.
inline std::string packen(const std::vector<Eintrag>& eintraege, bool gzip = true) {
  std::string aus;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  // A value of 1 keeps libarchive from padding the last block, so the string holds exactly the tar
  // (or gzip) bytes.
  archive_write_set_bytes_in_last_block(a, 1);
  // The write callback gets `aus` as its client data and appends each chunk to it; there are no
  // open and close callbacks.
  archive_write_open(
      a, &aus, nullptr,
      [](archive*, void* ziel, const void* d, size_t n) -> la_ssize_t {
        static_cast<std::string*>(ziel)->append(static_cast<const char*>(d), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const Eintrag& e : eintraege) {
    archive_entry* x = archive_entry_new();
    archive_entry_set_pathname(x, e.name.c_str());
    archive_entry_set_filetype(x, e.typ);
    archive_entry_set_perm(x, 0644);
    if (e.typ == AE_IFLNK) archive_entry_set_symlink(x, e.inhalt.c_str());
    // Only regular files carry a size; links and directories get 0, so no data follows their
    // header.
    archive_entry_set_size(x, e.typ == AE_IFREG ? static_cast<la_int64_t>(e.inhalt.size()) : 0);
    archive_write_header(a, x);
    if (e.typ == AE_IFREG) archive_write_data(a, e.inhalt.data(), e.inhalt.size());
    archive_entry_free(x);
  }
  // Closing flushes the final tar blocks and the gzip trailer into `aus`, so the string is
  // complete only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return aus;
}

inline std::string nodeProjekt(std::string engines = "20") {
  // `engines` is pasted into the JSON text unescaped: "20" gives "engines":{"node":"20"}.
  return packen({{"package.json", R"({"name":"hallo","scripts":{"start":"node server.js"},)"
                                  R"("engines":{"node":")" +
                                      engines + R"("}})"},
                 {"server.js", "require('http').createServer().listen(process.env.PORT)"}});
}

class Lokal {
 public:
  explicit Lokal(Optionen o = standard()) : server_(std::move(o)) {
    auto r = server_.starten();
    // A start failure is recorded as a non-fatal failure, so the test goes on with a server that
    // is not listening.
    if (!r) ADD_FAILURE() << r.error().nachricht();
  }

  static Optionen standard() {
    Optionen o;
    o.schluessel = kSchluessel;
    // A zero `takt` is passed to the server.
    o.takt = std::chrono::milliseconds(0);
    o.fassung = "test-fassung";
    return o;
  }

  Server& server() { return server_; }
  Plattform& plattform() { return server_.plattform(); }

  // A request to the control plane. With `token` empty the access key is sent; with `grund`
  // non-empty it travels as X-Tavik-Reason, query-escaped.
  Antwort rufe(const std::string& methode, const std::string& pfad, const std::string& rumpf = "",
               const std::string& token = kSchluessel,
               const std::string& grund = "weil es nötig ist",
               const std::string& art = "application/json") {
    httplib::Headers h;
    // An empty token leaves out the Authorization header entirely; the key is sent only through
    // the default argument.
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    // The reason is query-escaped, so non-ASCII text such as the default's "ö" travels in the
    // header as percent escapes.
    if (!grund.empty()) h.emplace("X-Tavik-Reason", httplib::detail::encode_query_param(grund));
    return senden(port(), methode, pfad, rumpf, h, art);
  }

  // JSON body shorthand.
  Antwort rufe(const std::string& methode, const std::string& pfad, const Json& rumpf) {
    // Serialises the body and falls back to the default token, reason and content type.
    return rufe(methode, pfad, basis::jsonText(rumpf));
  }
  Antwort rufe(const std::string& methode, const std::string& pfad, const char* rumpf) {
    // Forwards a literal body as text, so it is not taken as a Json value.
    return rufe(methode, pfad, std::string(rumpf));
  }

  Antwort steuern(const std::string& methode, const std::string& pfad,
                  const Json& rumpf = nullptr) {
    // No headers are sent, so control routes are reached without a key; a null body becomes an
    // empty one.
    return senden(port(), methode, pfad, rumpf.is_null() ? "" : basis::jsonText(rumpf), {},
                  "application/json");
  }

  Antwort form(const std::string& pfad, const httplib::Params& felder) {
    // The fields are sent form-encoded, the way a browser posts the consent page.
    return senden(port(), "POST", pfad, httplib::detail::params_to_query_str(felder), {},
                  "application/x-www-form-urlencoded");
  }

  static Antwort senden(int port, const std::string& methode, const std::string& pfad,
                        const std::string& rumpf, const httplib::Headers& h,
                        const std::string& art) {
    // Each call opens a new client to loopback, with a 10 s read timeout.
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    auto schicken = [&] {
      if (methode == "POST") return c.Post(pfad, h, rumpf, art);
      if (methode == "PUT") return c.Put(pfad, h, rumpf, art);
      if (methode == "DELETE") return c.Delete(pfad, h, rumpf, art);
      // Any method other than POST, PUT and DELETE goes out as GET, and its body is dropped.
      return c.Get(pfad, h);
    };
    httplib::Result r = schicken();
    Antwort a;
    // A refused, dropped or timed-out connection returns status 0; the abbruch test relies on
    // this.
    if (!r) return a;
    a.status = r->status;
    a.text = r->body;
    a.kopf = r->headers;
    auto j = basis::jsonLesen(r->body);
    if (j) a.json = *j;
    return a;
  }

  int port() { return server_.port(); }

  // Creates an app and makes its first release live.
  void appLive(const std::string& slug, const Json& config = Json::object()) {
    // A fatal ASSERT here returns only from appLive; the calling test keeps running.
    ASSERT_EQ(rufe("POST", "/v1/apps", Json{{"slug", slug}, {"expect_new", true}}).status, 201);
    Json c = config;
    // The project config is tied to the app by its slug under "app".
    c["app"] = slug;
    releaseMitBuendel(slug, c, nodeProjekt(), 201);
  }

  // Asks for an upload address, uploads `archiv`, starts a release; returns the release answer.
  Antwort releaseMitBuendel(const std::string& slug, const Json& config, const std::string& archiv,
                            int erwartet = 201) {
    Antwort b = rufe("POST", "/v1/apps/" + slug + "/bundles");
    EXPECT_EQ(b.status, 201) << b.text;
    EXPECT_EQ(hochladen(b.json.value("upload_url", ""), archiv).status, 200);
    Antwort r = rufe("POST", "/v1/apps/" + slug + "/releases",
                     Json{{"project_config", config}, {"bundle_key", b.json["bundle_key"]}});
    EXPECT_EQ(r.status, erwartet) << r.text;
    return r;
  }

  Antwort hochladen(const std::string& url, const std::string& archiv = nodeProjekt()) {
    auto pfad = url.substr(url.find('/', std::string("http://").size()));
    return senden(server_.objektPort(), "PUT", pfad, archiv, {}, "application/gzip");
  }

  void uhrVor(const std::string& dauer) {
    // Fails the test unless the clock route accepts the duration.
    ASSERT_EQ(steuern("POST", "/_lokal/uhr", Json{{"vor", dauer}}).status, 200);
  }

 private:
  Server server_;
};

}  // namespace tavik::lokal::test
