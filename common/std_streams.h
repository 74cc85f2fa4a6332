#pragma once

namespace kelp {

// Opens /dev/null on whichever of standard input, output and error is
// closed, so that no file the program opens later gets descriptor 0, 1 or 2:
// a packet opened as descriptor 2 would otherwise receive the error
// messages, and answers would be read from whatever got descriptor 0.
// Called first thing in main().
void KeepStandardStreamsOpen();

}  // namespace kelp
