// `desktop_render_handout_markdown`: the handout preview's tree for the
// editor page. It needs no project: the text is the page's own.

#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/handout_preview.h"
#include "frame.h"

namespace corvalen::desktop {

shell::IpcAnswer desktop_render_handout_markdown(const shell::CommandContext&, shell::IpcCall& call) {
    auto markdown = shell::ArgReader(call).text("markdown");
    if (!markdown) return shell::IpcAnswer::reject(markdown.error());
    return detail::answer(handout_preview_tree(*markdown));
}

}  // namespace corvalen::desktop
