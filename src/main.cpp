#include <malloc.h>

#include "app/HalyardApplication.hpp"

int main(int argc, char** argv) {
    // glibc raises its mmap and trim thresholds as soon as a large block is freed, and from then
    // on keeps a cycle's megabytes (the listing, the answer, the rendered files) in its heaps for
    // good. Fixed at their usual values, large blocks are mapped and unmapped on their own.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    return halyard::app::HalyardApplication::main(argc, argv);
}
