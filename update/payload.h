// An update program file is the program's own image followed, byte for
// byte, by a packet of new snippets: the payload.  Nothing marks where the
// image ends but the program's own header, read here.
#pragma once

#include <cstdint>
#include <string>

#include "common/program_image.h"

namespace kelp {

// Copies the payload (everything from image_size on) into the work file,
// created or truncated.  0 on success; the I/O error otherwise, 98 when
// fewer bytes were written than read, 100 when the program file ended
// before the payload's full size was copied or ends before its image does.
uint16_t CopyPayload(const std::string& program, const std::string& work_file, uint32_t image_size);

// Writes FILE: the program's image (without any payload it carries) and
// then the packet byte for byte, mode 755, as a new file renamed into
// place.  The packet must pass the engine's walk (its status otherwise).
uint16_t BundleUpdate(const std::string& program, const std::string& packet, const std::string& out_file);

}  // namespace kelp
