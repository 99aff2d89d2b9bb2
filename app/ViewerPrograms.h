#pragma once
// The programs that show the extraction's output: which program the desktop
// associates with a file extension, and starting a program on a document.
//
// Both run on the calling thread; neither waits for a started program.

#include "port/Port.h"

// Asks the desktop which program opens files of `extension` (with its dot,
// e.g. ".XLS"), through an empty probe file "~dummy<extension>" made in the
// temporary folder and removed again. `path` receives the program's full path
// (MAX_PATH characters with the NUL). Returns a value above 32 when `path`
// holds the program; 1 when the temporary folder is not available; 4 when the
// probe file could not be created (also when a symbolic link stands under the
// probe's name in a folder others can write to);
// other values up to 32 when the desktop has no program for the type.
HINSTANCE_RESULT FindAssociatedProgram(const char* extension, char* path);

// Starts `program` with `document` as its one argument and does not wait for
// it. Both paths reach the program whole, whatever their length and
// characters (no command line is built). Returns 0 on success, else the
// system's error code.
DWORD OpenFileInProgram(const char* document, const char* program);
