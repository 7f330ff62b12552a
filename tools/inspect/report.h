// What the program will see in a BIOS file: the lines of the inspector's
// report, each taken from the program's own readers (image/layout.h,
// image/nv_layout.h, the NVIDIA CRC-32), never from a copy of them.
#pragma once

#include <cstdio>

#include "image/layout.h"

enum InspectResult {
    INSPECT_VALID = 0,    // every image passes the image check
    INSPECT_INVALID = 1,  // an image fails it, or a container holds no image
};

struct InspectOptions {
    bool nvidia = false;  // show the NVIDIA road's fields whatever the vendor ID
};

// The report of one BIOS file (a single image or a container) on out.
// The caller has made sure the file is one of the two kinds.
InspectResult inspect_file(FILE* out, const char* name, image::Bytes file, const InspectOptions& opt);
