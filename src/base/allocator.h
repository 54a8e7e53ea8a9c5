// How the programs set up glibc's allocator before any work.
#pragma once

namespace hv {

// glibc hands every freed block above 128 KiB straight back to the kernel and
// trims the heap once 128 KiB lie free at its top, so a call that needs a few
// hundred KiB (a gradebook, a piece of a backup document) faults its pages in
// afresh every time. Blocks up to 32 MiB come from the heap instead, and up
// to 64 MiB of freed heap is kept for the next call; larger blocks (a whole
// document) still go back at once. Call once, first thing in main.
void tune_allocator();

} // namespace hv
