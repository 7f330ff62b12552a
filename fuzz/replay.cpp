// Runs a fuzz target over saved inputs, one file after another, with the
// project's own compiler: the corpus becomes an ordinary test. Each input
// is copied into a heap block of exactly its size, as libFuzzer hands it
// over, so a reader that looks one byte too far meets a sanitizer (or at
// least never reads into a larger buffer by luck).
//
//   replay_<target> FILE...
//
// Status 0 when every input ran; 1 when a file cannot be read. A finding
// ends the process the way the sanitizer or the target's own check does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

bool read_whole(const char* path, std::vector<uint8_t>* out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out->insert(out->end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 1;
    }
    // Every input is read before the target starts: a target may change
    // the working directory.
    std::vector<std::vector<uint8_t>> inputs(static_cast<size_t>(argc - 1));
    for (int i = 1; i < argc; ++i) {
        if (!read_whole(argv[i], &inputs[static_cast<size_t>(i - 1)])) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 1;
        }
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (const std::vector<uint8_t>& bytes : inputs) {
        // malloc(0) may return null; one spare byte keeps the pointer real
        // while the size handed over stays exact.
        uint8_t* exact = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
        if (!exact) {
            std::fprintf(stderr, "out of memory\n");
            return 1;
        }
        if (!bytes.empty())
            std::memcpy(exact, bytes.data(), bytes.size());
        LLVMFuzzerTestOneInput(exact, bytes.size());
        std::free(exact);
    }
    return 0;
}
