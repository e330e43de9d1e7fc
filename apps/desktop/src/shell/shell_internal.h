#pragma once
// Pieces of the shell that its sources share; not part of the module's API.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "corvalen/desktop/shell/dialogs.h"

typedef struct _GtkWindow GtkWindow;

namespace corvalen::desktop::shell::detail {

// Runs `fn` on the GTK main loop (at once when called on it).
void post_to_main(std::function<void()> fn);

// The native dialogs, parented to whatever window `parent` gives when a
// dialog opens.
std::unique_ptr<DialogFacility> make_native_dialogs(std::function<GtkWindow*()> parent);

// With test seams built in and CORVALEN_TEST_DIALOGS or
// CORVALEN_TEST_DIALOG_LOG set: dialogs answered from a script and logged.
// Nothing otherwise.
std::unique_ptr<DialogFacility> make_scripted_dialogs_from_environment();

// Percent-decodes once: "%" and two hex digits become that byte, any other
// "%" stays, and so does "+".
std::string percent_decode(std::string_view text);

}  // namespace corvalen::desktop::shell::detail
