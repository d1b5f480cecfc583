// The event manifest's file attributes, pointed at the installed service's image before the manifest is
// registered.
#pragma once

#include <string>
#include <string_view>

namespace pimlet {

// Sets the value of every "resourceFileName=" and "messageFileName=" attribute (each preceded by a blank
// or the line's start, its value quoted on the same line) to `image` (XML-escaped), in place: the rest of
// each line, the other lines and their line ends stay as they were. A value that is not quoted or runs
// past its line is left alone. The new text goes to a temporary file beside the manifest, which then
// replaces it. False, with the manifest unchanged, when the manifest can't be read or the new one can't
// be written.
bool RewriteManifest(const std::u16string& manifest_path, const std::u16string& image);

// The same on a manifest's text (for the file above and for tests).
std::string RewriteManifestText(std::string_view text, std::string_view image_utf8);

}  // namespace pimlet
