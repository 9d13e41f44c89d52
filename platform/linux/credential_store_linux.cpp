/*
 * Keeps one secret per service and username pair in the desktop's Secret Service through
 * libsecret. The store's entry() makes the connection on first use and hands out entry objects
 * that share it. Each get, set or remove takes the connection's lock, looks at the default
 * collection's state, then makes its item call, with one time limit over both steps. Failures come
 * back as CredentialFailure values, and a timed-out call looks like any other failed one.
 */
#include "platform/linux/credential_store_linux.h"

#include <condition_variable>
#include <functional>
#include <string>
#include <thread>

#include <libsecret/secret.h>

#include "core/src/base/json.h"

namespace talvoro::platform {
namespace {

const SecretSchema* session_schema() {
  // Static because callers get a pointer to it. Store, lookup and clear must all pass this same
  // schema, or they would not match each other's items. The nullptr row ends the attribute list.
  static const SecretSchema schema = {
      "id.talvoro.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Runs `fn` with a cancellable that another thread cancels after `timeout`:
// the *_sync calls spin a private main loop, so only a cancel from outside
// ends a wait on a daemon that does not answer.
template <class F>
auto bounded(std::chrono::milliseconds timeout, F fn) {
  // Shared by this thread and the watchdog, so it may be released only after the join below.
  GCancellable* cancellable = g_cancellable_new();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    // The predicate is tested before the first wait, so an `fn` that finishes before this thread
    // gets going is still noticed. With a timeout of 3000 ms and an `fn` that takes 40 ms, the
    // watchdog wakes at about 40 ms and cancels nothing.
    if (!cv.wait_for(lock, timeout, [&] { return done; })) g_cancellable_cancel(cancellable);
  });
  auto result = fn(cancellable);
  {
    std::lock_guard lock(m);
    // Set under the mutex so the change cannot fall between the watchdog's test of `done` and its
    // wait, which would lose the wake-up and cost the full timeout.
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

// Frees a GError on every way out of a scope. GLib wants the pointer to be null when a call
// starts, so each call gets a fresh holder instead of reusing one that may be filled.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

}  // namespace

struct SecretServiceCredentialStore::Connection {
  std::mutex m;  // one call at a time
  // An owned reference, null until entry() fills it in; default_collection() needs it set.
  SecretService* service = nullptr;
  ~Connection() {
    if (service) g_object_unref(service);
  }

  enum class Collection { unlocked, locked, missing, failed };
  // The default collection's state; never unlocks or creates it.
  Collection default_collection(GCancellable* cancellable) {
    ErrorHolder e;
    SecretCollection* c = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                           SECRET_COLLECTION_NONE, cancellable, &e.error);
    // Tested before the null check: a failed or cancelled call also returns null, and must not
    // pass for a missing collection.
    if (e.error) return Collection::failed;
    if (!c) return Collection::missing;
    const bool locked = secret_collection_get_locked(c);
    g_object_unref(c);
    return locked ? Collection::locked : Collection::unlocked;
  }
};

namespace {

// One service and username pair. It shares ownership of the connection, so an entry goes on
// working after the store that made it is gone.
class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::shared_ptr<SecretServiceCredentialStore::Connection> c, std::string service,
                     std::string user, std::chrono::milliseconds timeout)
      : c_(std::move(c)), service_(std::move(service)), user_(std::move(user)), timeout_(timeout) {}

  Result<std::string, CredentialFailure> get() override {
    // Taken before bounded() starts its clock, so time spent waiting for another entry's call does
    // not use up this call's timeout.
    std::lock_guard lock(c_->m);
    return bounded(timeout_, [&](GCancellable* cancellable) -> Result<std::string, CredentialFailure> {
      using Col = SecretServiceCredentialStore::Connection::Collection;
      const Col state = c_->default_collection(cancellable);
      // A locked collection hides its items: "nothing stored" would be a lie.
      if (state == Col::locked || state == Col::failed) return Unexpected{CredentialFailure::failed};
      ErrorHolder e;
      SecretValue* value = secret_password_lookup_binary_sync(session_schema(), cancellable, &e.error, "service",
                                                              service_.c_str(), "username", user_.c_str(), nullptr);
      if (e.error) return Unexpected{CredentialFailure::failed};
      // Null without an error is libsecret's way of saying that no item matches.
      if (!value) return Unexpected{CredentialFailure::no_entry};
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // Copies the bytes out, since they belong to `value` and go away with the unref below. The
      // explicit length keeps any zero byte, so the next check can see it.
      std::string text(bytes ? bytes : "", bytes ? length : 0);
      secret_value_unref(value);
      if (!is_valid_utf8(text) || text.find('\0') != std::string::npos) {
        return Unexpected{CredentialFailure::bad_encoding};
      }
      return text;
    });
  }

  Result<void, CredentialFailure> set(std::string_view secret) override {
    // A string_view need not end in a zero byte, and libsecret takes a C string.
    const std::string text(secret);
    std::lock_guard lock(c_->m);
    return bounded(timeout_, [&](GCancellable* cancellable) -> Result<void, CredentialFailure> {
      using Col = SecretServiceCredentialStore::Connection::Collection;
      // Storing into a locked or missing collection would start a prompt.
      if (c_->default_collection(cancellable) != Col::unlocked) return Unexpected{CredentialFailure::failed};
      ErrorHolder e;
      // An item with the same attributes is replaced, so setting twice leaves one item holding the
      // second text.
      const gboolean ok = secret_password_store_sync(session_schema(), SECRET_COLLECTION_DEFAULT,
                                                     "talvoro: sesi perangkat", text.c_str(), cancellable, &e.error,
                                                     "service", service_.c_str(), "username", user_.c_str(), nullptr);
      if (!ok || e.error) return Unexpected{CredentialFailure::failed};
      return {};
    });
  }

  Result<void, CredentialFailure> remove() override {
    std::lock_guard lock(c_->m);
    return bounded(timeout_, [&](GCancellable* cancellable) -> Result<void, CredentialFailure> {
      using Col = SecretServiceCredentialStore::Connection::Collection;
      const Col state = c_->default_collection(cancellable);
      if (state == Col::locked || state == Col::failed) return Unexpected{CredentialFailure::failed};
      ErrorHolder e;
      const gboolean removed = secret_password_clear_sync(session_schema(), cancellable, &e.error, "service",
                                                          service_.c_str(), "username", user_.c_str(), nullptr);
      if (e.error) return Unexpected{CredentialFailure::failed};
      // FALSE without an error means nothing matched, so a second remove() in a row reports
      // no_entry.
      if (!removed) return Unexpected{CredentialFailure::no_entry};
      return {};
    });
  }

 private:
  std::shared_ptr<SecretServiceCredentialStore::Connection> c_;
  std::string service_;
  std::string user_;
  std::chrono::milliseconds timeout_;
};

// Whether the session bus has a Secret Service or can start one. libsecret
// itself only finds out by loading collections from a proxy of a missing
// service, and complains on standard error when it does.
bool secret_service_present(GCancellable* cancellable) {
  ErrorHolder e;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &e.error);
  if (!bus || e.error) {
    if (bus) g_object_unref(bus);
    return false;
  }
  // Returns null on any failure and drops the error, so a bus that does not answer counts as one
  // without the service. The reply belongs to the caller. The -1 is GDBus's default timeout; the
  // cancellable sets the tighter limit.
  const auto ask = [&](const char* method, const GVariantType* reply_type, GVariant* args) {
    ErrorHolder call_error;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, reply_type,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &call_error.error);
    return reply;
  };
  bool present = false;
  if (GVariant* owned = ask("NameHasOwner", G_VARIANT_TYPE("(b)"), g_variant_new("(s)", "org.freedesktop.secrets"))) {
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    present = has_owner;
    g_variant_unref(owned);
  }
  // A service that is not running yet may still be started by the bus on first use, so having no
  // owner is not the final answer.
  if (!present) {
    if (GVariant* names = ask("ListActivatableNames", G_VARIANT_TYPE("(as)"), nullptr)) {
      GVariantIter* iter = nullptr;
      g_variant_get(names, "(as)", &iter);
      const gchar* name = nullptr;
      while (!present && g_variant_iter_next(iter, "&s", &name)) {
        // With "&s" the name is borrowed from `names`, so it is compared before that is released.
        present = g_strcmp0(name, "org.freedesktop.secrets") == 0;
      }
      g_variant_iter_free(iter);
      g_variant_unref(names);
    }
  }
  g_object_unref(bus);
  return present;
}

}  // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

std::shared_ptr<CredentialEntry> SecretServiceCredentialStore::entry(std::string_view service, std::string_view user) {
  if (!connection_) {
    auto c = std::make_shared<Connection>();
    // One timeout covers the presence check, the proxy and the probe together.
    const bool reachable = bounded(timeout_, [&](GCancellable* cancellable) {
      if (!secret_service_present(cancellable)) return false;
      ErrorHolder e;
      c->service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &e.error);
      if (!c->service || e.error) return false;
      // A bus without the service hands out a proxy anyway; ask it something.
      ErrorHolder probe;
      return secret_service_load_collections_sync(c->service, cancellable, &probe.error) && !probe.error;
    });
    if (!reachable) return nullptr;
    // Kept only after the probe succeeds. A failed attempt leaves connection_ empty, so the next
    // entry() call tries again from the start.
    connection_ = std::move(c);
  }
  return std::make_shared<SecretServiceEntry>(connection_, std::string(service), std::string(user), timeout_);
}

}  // namespace talvoro::platform
