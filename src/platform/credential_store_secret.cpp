/*
 * Keeps secrets in the desktop's Secret Service through libsecret's blocking calls. Each public
 * method takes the mutex, connects, and then works on object paths: loading and removing search
 * for the key's entries, while storing looks up the default collection and its lock state. Nothing
 * found is kept between calls, so a keyring locked or restarted in between is noticed. GLib
 * reports errors through a raw pointer, which an owning handle takes over right after the call, so
 * that early returns do not leak it.
 */
#include "platform/credential_store.hpp"

#include <memory>
#include <mutex>

#include <fmt/format.h>
// The object-path calls: they ask the service itself instead of cached proxies.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "core/text.hpp"
#include "platform/glib_handles.hpp"

namespace orvex {
namespace {

// The static lifetime keeps the returned pointer valid for later calls. With SECRET_SCHEMA_NONE
// the schema name takes part in matching, so renaming it would make entries stored earlier
// impossible to find. The null name ends the attribute list.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "tf.orvex.desktop.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

using SecretValueRef = ref_ptr<SecretValue, secret_value_ref, secret_value_unref>;

AppError keyring(std::string text) { return err::Keyring{std::move(text)}; }

// Works without a GError too: the text then ends in "unknown error", and no domain or code is
// attached.
AppError keyring(std::string_view what, const GError* e) {
    std::string text = fmt::format("{}: {}", what, e && e->message ? e->message : "unknown error");
    if (!e) return keyring(std::move(text));
    const char* domain = g_quark_to_string(e->domain);
    return err::Keyring{std::move(text), domain ? domain : "", e->code};
}

AppError locked_error() {
    return keyring("the keyring is locked; unlock it (for example by logging in again) and retry");
}

// The table copies neither names nor values and frees none of them. It points into `key`, which
// must therefore outlive it and stay unchanged; the const_casts only satisfy GLib's signature.
HashTableRef attributes_of(const CredentialKey& key) {
    HashTableRef attrs(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attrs.get(), const_cast<char*>("service"), const_cast<char*>(key.service.c_str()));
    g_hash_table_insert(attrs.get(), const_cast<char*>("user"), const_cast<char*>(key.user.c_str()));
    return attrs;
}

// A search without matches may give a null array or one whose first element is the terminating
// null; both count as empty.
bool empty(const GlibStrings& paths) { return !paths || !paths.get()[0]; }

// Object paths and lock states are asked of the service each time: cached
// proxies can miss that a keyring was locked meanwhile.
class SecretServiceStore final : public CredentialStore {
public:
    // An unlocked match wins even when locked ones exist as well. Only when every match is locked
    // is that reported, so that "no entry" is not confused with "cannot look inside".
    Result<std::optional<std::string>> load(const CredentialKey& key) override {
        std::lock_guard l(m_);
        auto service = connect();
        if (!service) return fail(service.error());
        auto found = find(service->get(), key);
        if (!found) return fail(found.error());
        if (empty(found->unlocked)) {
            if (!empty(found->locked)) return fail(locked_error());
            return std::optional<std::string>();
        }
        GError* raw = nullptr;
        // Reads the first unlocked match only, should several entries carry the same attributes.
        SecretValueRef value(secret_service_get_secret_for_dbus_path_sync(service->get(), found->unlocked.get()[0], nullptr, &raw));
        ErrorHandle error(raw);
        if (error) return fail(keyring("cannot read from the keyring", error.get()));
        // No value and no error either: the entry was found but its secret was withheld, which is
        // reported as locked.
        if (!value) return fail(locked_error());
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // The length comes from the service's value, so a secret containing a zero byte is not cut
        // short there.
        std::string text(bytes ? bytes : "", length);
        if (!is_valid_utf8(text)) return fail(keyring("the stored secret is not valid text"));
        return std::optional<std::string>(std::move(text));
    }

    Status store(const CredentialKey& key, const std::string& secret) override {
        std::lock_guard l(m_);
        auto service = connect();
        if (!service) return fail(service.error());
        GError* raw = nullptr;
        GlibString path(secret_service_read_alias_dbus_path_sync(service->get(), SECRET_COLLECTION_DEFAULT, nullptr, &raw));
        ErrorHandle error(raw);
        if (error) return fail(keyring("cannot open the default keyring", error.get()));
        // The service answers "/" when the alias points to no collection, so a missing default
        // keyring arrives as a path and not as an error.
        if (!path || std::string_view(path.get()) == "/")
            return fail(keyring("there is no default keyring to keep the session in"));
        // Asked before writing, because storing into a locked collection would make libsecret
        // prompt for the unlock.
        auto locked = collection_locked(service->get(), path.get());
        if (!locked) return fail(locked.error());
        if (*locked) return fail(locked_error());

        auto attrs = attributes_of(key);
        SecretValueRef value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        std::string label = fmt::format("{} ({})", key.service, key.user);
        // GLib wants the error pointer null at the start of a call; the earlier error stays owned
        // by `error` until the reset below.
        raw = nullptr;
        gboolean ok = secret_service_store_sync(service->get(), credential_schema(), attrs.get(), path.get(),
                                                label.c_str(), value.get(), nullptr, &raw);
        error.reset(raw);
        if (!ok) return fail(keyring("cannot write to the keyring", error.get()));
        return {};
    }

    Status remove(const CredentialKey& key) override {
        std::lock_guard l(m_);
        auto service = connect();
        if (!service) return fail(service.error());
        auto found = find(service->get(), key);
        if (!found) return fail(found.error());
        // One locked match stops the removal before anything is deleted, so success is not
        // reported while a copy of the secret remains.
        if (!empty(found->locked)) return fail(locked_error());
        // Deletes every match, not just the one that load would read. If a deletion fails, the
        // earlier ones stay done, and a repeated call searches again and meets only what is left.
        for (gchar** p = found->unlocked.get(); p && *p; ++p) {
            GError* raw = nullptr;
            gboolean ok = secret_service_delete_item_dbus_path_sync(service->get(), *p, nullptr, &raw);
            ErrorHandle error(raw);
            if (!ok) return fail(keyring("cannot delete from the keyring", error.get()));
        }
        return {};
    }

private:
    struct Found {
        GlibStrings unlocked;
        GlibStrings locked;
    };

    // Opening the session here sets up the channel through which secrets are transferred, so that
    // problem shows before any entry is touched.
    Result<GObjectRef<SecretService>> connect() {
        GError* raw = nullptr;
        GObjectRef<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        ErrorHandle error(raw);
        if (!service) return fail(keyring("cannot reach the Secret Service (is a keyring running?)", error.get()));
        return service;
    }

    Result<Found> find(SecretService* service, const CredentialKey& key) {
        auto attrs = attributes_of(key);
        GError* raw = nullptr;
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        gboolean ok = secret_service_search_for_dbus_paths_sync(service, credential_schema(), attrs.get(), nullptr,
                                                                &unlocked, &locked, &raw);
        // Both arrays get their owners before `ok` is looked at, so the failure path frees them
        // too.
        Found found{GlibStrings(unlocked), GlibStrings(locked)};
        ErrorHandle error(raw);
        if (!ok) return fail(keyring("cannot search the keyring", error.get()));
        return found;
    }

    // Reads the collection's Locked property over the service proxy's own connection and bus name.
    // The reply is a tuple holding a variant, which in turn holds the boolean, hence the two steps
    // of unpacking.
    Result<bool> collection_locked(SecretService* service, const char* path) {
        GDBusProxy* proxy = G_DBUS_PROXY(service);
        GError* raw = nullptr;
        VariantRef reply(g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path, "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
        ErrorHandle error(raw);
        if (!reply) return fail(keyring("cannot open the default keyring", error.get()));
        GVariant* boxed = nullptr;
        g_variant_get(reply.get(), "(v)", &boxed);
        VariantRef value(boxed);
        // Without this check, g_variant_get_boolean on another type would give FALSE, and the
        // collection would pass for unlocked.
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return fail(keyring("the keyring answered oddly"));
        return g_variant_get_boolean(value.get()) != FALSE;
    }

    // libsecret's synchronous calls each spin a private main loop; one at a time keeps them simple.
    std::mutex m_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace orvex
