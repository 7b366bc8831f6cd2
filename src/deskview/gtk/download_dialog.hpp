#pragma once
// A download the page started (an attachment, <a download>, a Blob or data: address) is saved
// only where the user says: a save dialog proposes the suggested name, made free, in the user's
// Downloads folder; an existing file is replaced only after the user's yes; a cancelled dialog
// cancels the download, and nothing is written. Each download's end is logged.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace deskview {

// Takes charge of `download`, asking over `parent` (which may go away meanwhile: the dialog goes
// with it and the download is cancelled). `title` names the application in the question about an
// existing file.
void take_download(WebKitDownload* download, GtkWindow* parent, const std::string& title);

}  // namespace deskview
