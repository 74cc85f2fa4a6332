// Finding the directory that holds the packets, and the program search it
// uses.  Also used by the update program.
//
// The program search looks for a file name (a mask is allowed) in the
// current directory, then in the directories of PATH, and last in the
// user's home directory, walked depth first in name order: hidden
// directories, symbolic links and virtual file systems are passed over, and
// the walk gives up after 20,000 directories.  What a walk found (or that
// it found nothing) is kept for the run, so that the start-up, which looks
// for the packets up to three times, walks the home directory once.
#pragma once

#include <string>

namespace kelp {

// The full path of the first file that matches `name`, or "".
std::string ProgramSearch(const std::string& name);

// The packet directory, starting from `given` (possibly empty):
// 1. `given` when it holds CRT.KLP, else KELP from the environment; an
//    existing directory named by `given` is kept when KELP names none;
// 2. an existing directory becomes its full path with a trailing "/";
// 3. nothing yet: the program search for *.KLP, then CRT.KLP, then DOS.KLP;
// 4. the directory part of the result, or the current directory.
// The result always ends in "/".
std::string LocatePacketDir(const std::string& given);

// For tests: the home directory walked (instead of HOME), the number of
// directories a walk may visit, and forgetting what earlier walks found.
void SetSearchHome(const std::string& home);
void SetWalkLimit(int directories);
void ForgetHomeWalks();
// How many home walks ran since the last ForgetHomeWalks.
int HomeWalkCount();

}  // namespace kelp
