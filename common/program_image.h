// The load image of a program file: how many of its bytes the loader
// reads.  Whatever stands behind the image (the packet an update program
// carries, the reader's configuration record) is no part of the program.
#pragma once

#include <cstdint>
#include <string>

namespace kelp {

struct ProgramImage {
  uint32_t file_size = 0;
  uint32_t image_size = 0;    // of an ELF program at most the file's size
  uint64_t claimed_size = 0;  // the image as its header gives it, even past the file's end
  uint16_t error = 0;         // the file could not be opened or sized (the sizes are then 0)
  // The file ends inside its own image (a damaged or unfinished copy).
  bool CutShort() const { return claimed_size > file_size; }
  bool HasPayload() const { return file_size != image_size; }
  // 0 when the image claims more than the file holds (a file cut short).
  uint32_t PayloadSize() const { return file_size > image_size ? file_size - image_size : 0; }
};

// The size of the file and of its load image: for a file that starts with
// "MZ", pages x 512 (less the unused part of the last page); for an ELF
// program, the end of its last section header table, program header table
// or segment; 0 for any other file (the whole file is payload).  A file
// that cannot be opened gives 0 and 0.
ProgramImage ReadImageSize(const std::string& program);

}  // namespace kelp
