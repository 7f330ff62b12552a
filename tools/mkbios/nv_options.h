// mkbios options for NVIDIA images (image/nv_builder.h).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "image/builder.h"
#include "image/nv_builder.h"

struct NvOptions {
    bool on = false;  // --nvidia given
    image::NvImageSpec nv;
    std::deque<std::string> texts;  // storage behind nv's text pointers: a deque keeps them valid as it grows
};

// Takes argv[*i] (and its value) when it is an NVIDIA option: 1 taken,
// 0 not an NVIDIA option, -1 a bad value (argv[*i] names the option).
int nv_option(int argc, char** argv, int* i, NvOptions* o);
// The NVIDIA image, with size, IDs and board record from the common options.
std::vector<uint8_t> nv_image(const image::ImageSpec& common, NvOptions& o);
// Why that image cannot be built, or null.
const char* nv_check(const image::ImageSpec& common, NvOptions& o);

extern const char* const NV_USAGE;
