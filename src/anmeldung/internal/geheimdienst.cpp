/*
 * Reads, writes and deletes secrets in the desktop Secret Service through libsecret, which is
 * loaded at run time together with glib and gobject. Every entry point first resolves the three
 * function tables through `api` and takes the process-wide lock from `sperre`. It then reuses or
 * opens the single service connection in `dienstObjekt` and builds an `Attribute` table that
 * selects the secret by the pair service/username. `sitzungsbusDenkbar` uses only the environment
 * and the file system to judge whether a session bus can exist, so `geheimdienstErreichbar` can
 * answer no without loading anything.
 */
#include "anmeldung/internal/geheimdienst.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "basis/nachladen.h"

namespace tavik::anmeldung::internal {
namespace {

// Each entry pairs a field name with a library symbol; `TAVIK_NACHLADEN_FELD` turns the list into
// fields and `TAVIK_NACHLADEN_LADEN` loads them, so one added line covers both.
#define SECRET_FUNKTIONEN(X)                                     \
  X(service_get_sync, secret_service_get_sync)                   \
  X(service_search_sync, secret_service_search_sync)             \
  X(service_lookup_sync, secret_service_lookup_sync)             \
  X(service_lock_sync, secret_service_lock_sync)                 \
  X(collection_for_alias_sync, secret_collection_for_alias_sync) \
  X(item_get_locked, secret_item_get_locked)                     \
  X(item_get_secret, secret_item_get_secret)                     \
  X(value_get, secret_value_get)                                 \
  X(value_unref, secret_value_unref)                             \
  X(password_storev_sync, secret_password_storev_sync)           \
  X(password_clearv_sync, secret_password_clearv_sync)

#define GLIB_FUNKTIONEN(X)                  \
  X(hash_table_new, g_hash_table_new)       \
  X(hash_table_insert, g_hash_table_insert) \
  X(hash_table_unref, g_hash_table_unref)   \
  X(str_hash, g_str_hash)                   \
  X(str_equal, g_str_equal)                 \
  X(error_free, g_error_free)               \
  X(list_free, g_list_free)                 \
  X(list_append, g_list_append)

#define GOBJECT_FUNKTIONEN(X) X(object_unref, g_object_unref)

struct SecretApi {
  SECRET_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};
struct GlibApi {
  GLIB_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};
struct GobjectApi {
  GOBJECT_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};

// The three tables as `nachladen` hands them out; the functions below call only through these
// pointers.
struct Api {
  const SecretApi* s;
  const GlibApi* g;
  const GobjectApi* o;
};

basis::Result<Api> api() {
  // glib first: libsecret brings it along, and opening it by name then finds the same copy.
  auto s = basis::nachladen<SecretApi>(TAVIK_SECRET_SONAME,
                                       [](const basis::Bibliothek& b, SecretApi& api) {
                                         SECRET_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
                                         return basis::Result<void>{};
                                       });
  // The first library that fails to load ends the call with its error, and the later ones are not
  // tried.
  if (!s) return basis::fehlschlag(s.error());
  auto g =
      basis::nachladen<GlibApi>(TAVIK_GLIB_SONAME, [](const basis::Bibliothek& b, GlibApi& api) {
        GLIB_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
        return basis::Result<void>{};
      });
  if (!g) return basis::fehlschlag(g.error());
  auto o = basis::nachladen<GobjectApi>(TAVIK_GOBJECT_SONAME,
                                        [](const basis::Bibliothek& b, GobjectApi& api) {
                                          GOBJECT_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
                                          return basis::Result<void>{};
                                        });
  if (!o) return basis::fehlschlag(o.error());
  return Api{*s, *g, *o};
}

// The generic form: the attributes alone select the secret, whichever program stored it.
const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Serialises every call into the library; also guards `dienstObjekt`.
std::mutex& sperre() {
  // A function-local static is made on first use, and the language guarantees that this first
  // construction runs only once even with several threads.
  static std::mutex m;
  return m;
}

// The connection to the Secret Service with an open session, kept for the process once made
// (making it costs tens of milliseconds); a failure is tried again on the next call.
SecretService* dienstObjekt = nullptr;

// Takes ownership of `fehler` and frees it. The message comes from the GError when it has one,
// else from `ersatz`, so callers whose GError may be null still get a sentence.
basis::Error ausGError(const Api& a, GError* fehler, std::string_view ersatz) {
  std::string text =
      fehler != nullptr && fehler->message != nullptr ? fehler->message : std::string(ersatz);
  if (fehler != nullptr) a.g->error_free(fehler);
  return basis::Error(std::move(text));
}

// Called only with `sperre()` held, since it reads and sets `dienstObjekt`.
basis::Result<SecretService*> verbinden(const Api& a) {
  if (dienstObjekt != nullptr) return dienstObjekt;
  GError* fehler = nullptr;
  SecretService* s = a.s->service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &fehler);
  if (s == nullptr) return basis::fehlschlag(ausGError(a, fehler, "kein Secret Service"));
  // An error reported beside a usable service is freed and ignored.
  if (fehler != nullptr) a.g->error_free(fehler);
  dienstObjekt = s;
  return s;
}

// The attributes of one secret; the texts must outlive the table.
struct Attribute {
  // A reference, so the `Api` must outlive this object.
  const Api& a;
  GHashTable* tabelle;
  // A table made without free functions neither copies nor frees keys and values; the values point
  // into the caller's strings, which must stay alive and unchanged while the table is in use.
  Attribute(const Api& api, const std::string& dienst, const std::string& schluessel)
      : a(api), tabelle(api.g->hash_table_new(api.g->str_hash, api.g->str_equal)) {
    a.g->hash_table_insert(tabelle, const_cast<char*>("service"),
                           const_cast<char*>(dienst.c_str()));
    a.g->hash_table_insert(tabelle, const_cast<char*>("username"),
                           const_cast<char*>(schluessel.c_str()));
  }
  // No copies, so the table is unreferenced exactly once.
  Attribute(const Attribute&) = delete;
  Attribute& operator=(const Attribute&) = delete;
  ~Attribute() { a.g->hash_table_unref(tabelle); }
};

}  // namespace

basis::Result<std::optional<std::string>> geheimnisLesen(const std::string& dienst,
                                                         const std::string& schluessel) {
  auto a = api();
  if (!a) return basis::fehlschlag(a.error());
  std::lock_guard lock(sperre());
  auto s = verbinden(*a);
  if (!s) return basis::fehlschlag(s.error());
  Attribute attribute(*a, dienst, schluessel);
  // The one-call lookup is the fast way to an unlocked secret. It answers "none" also for an item
  // that is locked and whose unlock prompt cannot be shown, so "none" is checked by a search that
  // includes locked items and tries to unlock them.
  GError* fehler = nullptr;
  // A secret found here is returned at once and the search below is skipped.
  if (SecretValue* v = a->s->service_lookup_sync(*s, &kSchema, attribute.tabelle, nullptr, &fehler);
      v != nullptr) {
    gsize laenge = 0;
    const gchar* bytes = a->s->value_get(v, &laenge);
    // The explicit length keeps any NUL bytes inside the value; a null pointer gives an empty
    // string.
    std::string wert(bytes != nullptr ? bytes : "", bytes != nullptr ? laenge : 0);
    a->s->value_unref(v);
    return wert;
  }
  // Null with an error is a failure; null without one falls through to the search.
  if (fehler != nullptr) return basis::fehlschlag(ausGError(*a, fehler, ""));
  GList* treffer = a->s->service_search_sync(
      *s, &kSchema, attribute.tabelle,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &fehler);
  // On error the list, if any, is freed before failing.
  if (fehler != nullptr) {
    if (treffer != nullptr) a->g->list_free(treffer);
    return basis::fehlschlag(ausGError(*a, fehler, ""));
  }
  std::optional<std::string> wert;
  bool gesperrt = false;
  // The first unlocked item with a secret wins. Every item is still unreferenced, including those
  // after the winner.
  for (GList* l = treffer; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (!wert) {
      if (a->s->item_get_locked(item)) {
        gesperrt = true;
      } else if (SecretValue* v = a->s->item_get_secret(item); v != nullptr) {
        gsize laenge = 0;
        const gchar* bytes = a->s->value_get(v, &laenge);
        wert = std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? laenge : 0);
        a->s->value_unref(v);
      } else {
        // An unlocked item whose secret did not load is treated like a locked one.
        gesperrt = true;
      }
    }
    a->o->object_unref(item);
  }
  a->g->list_free(treffer);
  // Only locked items fail the call; no items at all gives an empty result.
  if (!wert && gesperrt) {
    return basis::fehlschlag("der Schlüsselbund ist gesperrt und liess sich nicht entsperren");
  }
  return wert;
}

// Stores into the default collection under the label "Tavik <key>".
basis::Result<void> geheimnisSchreiben(const std::string& dienst, const std::string& schluessel,
                                       const std::string& wert) {
  auto a = api();
  if (!a) return basis::fehlschlag(a.error());
  std::lock_guard lock(sperre());
  if (auto s = verbinden(*a); !s) return basis::fehlschlag(s.error());
  Attribute attribute(*a, dienst, schluessel);
  std::string bezeichnung = "Tavik " + schluessel;
  GError* fehler = nullptr;
  // The value is passed as a C string, so it is stored only up to its first NUL byte.
  if (!a->s->password_storev_sync(&kSchema, attribute.tabelle, SECRET_COLLECTION_DEFAULT,
                                  bezeichnung.c_str(), wert.c_str(), nullptr, &fehler)) {
    return basis::fehlschlag(ausGError(*a, fehler, "nicht gespeichert"));
  }
  if (fehler != nullptr) a->g->error_free(fehler);
  return {};
}

// True when an item was removed, false when none matched.
basis::Result<bool> geheimnisLoeschen(const std::string& dienst, const std::string& schluessel) {
  auto a = api();
  if (!a) return basis::fehlschlag(a.error());
  std::lock_guard lock(sperre());
  if (auto s = verbinden(*a); !s) return basis::fehlschlag(s.error());
  Attribute attribute(*a, dienst, schluessel);
  GError* fehler = nullptr;
  bool geloescht = a->s->password_clearv_sync(&kSchema, attribute.tabelle, nullptr, &fehler);
  if (fehler != nullptr) return basis::fehlschlag(ausGError(*a, fehler, ""));
  return geloescht;
}

bool sitzungsbusDenkbar() {
  auto gesetzt = [](const char* name) -> std::string {
    const char* w = std::getenv(name);
    return w != nullptr ? w : "";
  };
  // A bus address or a display already makes a session bus plausible.
  if (!gesetzt("DBUS_SESSION_BUS_ADDRESS").empty() || !gesetzt("DISPLAY").empty()) return true;
  // The runtime folder as glib finds it: without XDG_RUNTIME_DIR it takes the cache folder.
  std::string ordner = gesetzt("XDG_RUNTIME_DIR");
  if (ordner.empty()) ordner = gesetzt("XDG_CACHE_HOME");
  if (ordner.empty() && !gesetzt("HOME").empty()) ordner = gesetzt("HOME") + "/.cache";
  // Without HOME glib asks the user database for the home folder; that case keeps the probe.
  if (ordner.empty()) return true;
  struct stat st {};
  // Without a file named "bus" in the runtime folder, no session bus is assumed.
  return ::stat((ordner + "/bus").c_str(), &st) == 0;
}

bool geheimdienstErreichbar() {
  // The cheap check runs before any library is loaded.
  if (!sitzungsbusDenkbar()) return false;
  auto a = api();
  if (!a) return false;
  std::lock_guard lock(sperre());
  return verbinden(*a).has_value();
}

basis::Result<void> standardSammlungSperren() {
  auto a = api();
  if (!a) return basis::fehlschlag(a.error());
  std::lock_guard lock(sperre());
  auto s = verbinden(*a);
  if (!s) return basis::fehlschlag(s.error());
  GError* fehler = nullptr;
  SecretCollection* sammlung = a->s->collection_for_alias_sync(
      *s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &fehler);
  if (sammlung == nullptr) return basis::fehlschlag(ausGError(*a, fehler, "keine Sammlung"));
  // The lock call takes a list, here holding only the default collection.
  GList* liste = a->g->list_append(nullptr, sammlung);
  int n = a->s->service_lock_sync(*s, liste, nullptr, nullptr, &fehler);
  a->g->list_free(liste);
  a->o->object_unref(sammlung);
  // The call returns how many objects it locked; fewer than one is a failure, worded as "nicht
  // gesperrt" when no GError was set.
  if (n < 1) return basis::fehlschlag(ausGError(*a, fehler, "nicht gesperrt"));
  return {};
}

}  // namespace tavik::anmeldung::internal
