#include "platform/linux/polkit_authenticator.hpp"

#include <climits>
#include <expected>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <gio/gio.h>

#include "platform/linux/system_bus.hpp"
#include "runtime/logging/log.hpp"

namespace brindlecove::platform::linux_layer {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::platform::linux::polkit";
constexpr const char* kAuthority = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr guint32 kAllowUserInteraction = 1;

// What the user is asked for with `auth_self`.
constexpr const char* kKind = "Account password";

constexpr const char* kNoBus =
    "No system bus is available, so polkit cannot be asked for authentication.";
constexpr const char* kNoPolkit = "No polkit authority is running on the system bus.";
constexpr const char* kNotAllowed = "polkit does not allow this session to authenticate.";
constexpr const char* kNotRightNow = "System authentication is not available right now.";

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};

std::string action_not_installed() {
    return fmt::format("The authentication action {} is not installed.", kPolkitActionId);
}

// The result of one CheckAuthorization, or why it could not be asked.
struct Check {
    bool asked = false;  // false: `reason` says why polkit could not be asked
    bool authorized = false;
    bool challenge = false;
    bool dismissed = false;
    bool cancelled = false;  // polkit cancelled the check itself
    std::string reason;
};

// Sorts a failed call into the reasons the page sees.
Check failed_call(const GError* error) {
    Check check;
    std::unique_ptr<gchar, GFree> remote(g_dbus_error_get_remote_error(error));
    const std::string_view name = remote ? std::string_view(remote.get()) : std::string_view();
    const std::string_view message = error->message != nullptr ? error->message : "";
    if (name == "org.freedesktop.PolicyKit1.Error.Cancelled") {
        check.asked = true;
        check.cancelled = true;
        return check;
    }
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.Spawn.ServiceNotFound" ||
        name == "org.freedesktop.DBus.Error.UnknownObject" ||
        name == "org.freedesktop.DBus.Error.UnknownMethod") {
        check.reason = kNoPolkit;
    } else if (name == "org.freedesktop.PolicyKit1.Error.Failed" &&
               message.find("not registered") != std::string_view::npos) {
        check.reason = action_not_installed();
    } else {
        check.reason = kNotRightNow;
    }
    runtime::logging::warn(kTarget, "polkit authorization check failed",
                           {{"reason", check.reason}, {"error", std::string(message)}});
    return check;
}

Check check_authorization(const std::optional<std::string>& address, bool interactive,
                          std::chrono::milliseconds timeout) {
    // A connection of its own for each check: a bus that goes away ends the check (the call
    // fails as closed), never the program.
    auto connection = connect_system_bus(address);
    if (!connection) {
        // What this computer is, not a problem that just happened: the page says it where it
        // matters, and the recent problems do not list it again at every check.
        runtime::logging::info(kTarget, "no system bus for polkit",
                               {{"error", connection.error()}});
        return Check{.reason = kNoBus};
    }
    const char* own_name = g_dbus_connection_get_unique_name(connection->get());
    if (own_name == nullptr)
        return Check{.reason = kNoBus};

    // The subject is this process's own bus name: polkit resolves its user and session itself.
    GVariantBuilder subject_details;
    g_variant_builder_init(&subject_details, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&subject_details, "{sv}", "name", g_variant_new_string(own_name));
    // No details: polkit refuses them from callers that are not privileged.
    GVariantBuilder no_details;
    g_variant_builder_init(&no_details, G_VARIANT_TYPE("a{ss}"));
    GVariant* parameters =
        g_variant_new("((sa{sv})sa{ss}us)", "system-bus-name", &subject_details, kPolkitActionId,
                      &no_details, interactive ? kAllowUserInteraction : 0u, "");

    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        connection->get(), kAuthority, kAuthorityPath, kAuthorityInterface, "CheckAuthorization",
        parameters, G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE,
        interactive ? G_MAXINT : static_cast<gint>(timeout.count()), nullptr, &raw));
    Error error(raw);
    if (!reply)
        return failed_call(error.get());

    Check check;
    check.asked = true;
    gboolean authorized = FALSE;
    gboolean challenge = FALSE;
    GVariantIter* details = nullptr;
    g_variant_get(reply.get(), "((bba{ss}))", &authorized, &challenge, &details);
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_next(details, "{&s&s}", &key, &value)) {
        if (std::string_view(key) == "polkit.dismissed" && value != nullptr && *value != '\0')
            check.dismissed = true;
    }
    g_variant_iter_free(details);
    check.authorized = authorized;
    check.challenge = challenge;
    return check;
}

}  // namespace

PolkitAuthenticator::PolkitAuthenticator() : PolkitAuthenticator(Options{}) {}

PolkitAuthenticator::PolkitAuthenticator(Options options) : options_(std::move(options)) {}

AuthOutcome PolkitAuthenticator::request_authentication(std::string_view reason) {
    runtime::logging::debug(kTarget, "asking polkit for local authentication",
                            {{"reason", std::string(reason)}});
    const Check check = check_authorization(options_.bus_address, true, options_.query_timeout);
    if (!check.asked)
        return AuthOutcome::Unavailable;
    if (check.authorized)
        return AuthOutcome::Success;
    if (check.cancelled || check.dismissed)
        return AuthOutcome::Cancelled;
    if (check.challenge) {
        // Authentication was possible, but no agent in this session could ask for it.
        runtime::logging::warn(kTarget, "no polkit authentication agent answered for this session");
        return AuthOutcome::Unavailable;
    }
    return AuthOutcome::Failed;
}

AuthAvailability PolkitAuthenticator::check_availability() {
    const Check check = check_authorization(options_.bus_address, false, options_.query_timeout);
    if (!check.asked)
        return {false, check.reason};
    if (check.authorized || check.challenge)
        return {true, std::nullopt};
    return {false, std::string(check.cancelled ? kNotRightNow : kNotAllowed)};
}

std::optional<std::string> PolkitAuthenticator::describe_kind() {
    if (!check_availability().available)
        return std::nullopt;
    return std::string(kKind);
}

}  // namespace brindlecove::platform::linux_layer
