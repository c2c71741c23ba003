#include <malloc.h>

#include "app/HalyardApplication.hpp"

int main(int argc, char** argv) {
    // glibc raises its mmap and trim thresholds as soon as a large block is freed, and from then
    // on keeps a cycle's megabytes (the answer, the rendered files) in its heap for good. Fixed
    // here, the heap gives back its free top beyond 128 KiB, and the scheduler trims the rest at
    // the end of every cycle. Blocks up to 32 MiB come from the heap, so the megabytes that one
    // step of a cycle frees are reused by the next step rather than mapped and faulted in afresh
    // for every block; larger ones (none in a steady cycle) are mapped on their own.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    return halyard::app::HalyardApplication::main(argc, argv);
}
