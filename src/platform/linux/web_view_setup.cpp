#include "platform/linux/web_view_setup.hpp"

namespace brindlecove::platform::linux_layer {

namespace {

gboolean refuse_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
    // alert, confirm and prompt show nothing: the dialog service refuses them.
    return TRUE;
}

}  // namespace

void configure_web_view(WebKitWebView* view, bool javascript) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, javascript);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The pages are documents of text and controls, drawn well by the web view's own renderer:
    // hardware acceleration would load the OpenGL stack into the web process and the program
    // (the software driver and LLVM where there is no GPU, as on a headless session), some
    // 80 MiB of the idle process tree, and no page here needs WebGL or 3D transforms.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "script-dialog", G_CALLBACK(refuse_script_dialog), nullptr);
}

}  // namespace brindlecove::platform::linux_layer
