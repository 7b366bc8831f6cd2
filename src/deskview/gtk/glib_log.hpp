#pragma once

namespace deskview {

// Sends GLib's, GTK's and WebKit's own messages to our logger, with their log domain as the
// record's target. Safe to call more than once.
void route_glib_log();

}  // namespace deskview
