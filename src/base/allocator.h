// How the programs set up glibc's allocator before any work.
#pragma once

#include <cstddef>

namespace hv {

// glibc hands every freed block above 128 KiB straight back to the kernel and
// trims the heap once 128 KiB lie free at its top, so a call that needs a few
// hundred KiB (a gradebook, a piece of a backup document) faults its pages in
// afresh every time. Blocks up to 1 MiB come from the heap instead, and up
// to 4 MiB of freed heap is kept at the top of each heap for the next call;
// larger blocks (a long text read whole, a piece of a long answer, a whole
// document) go back at once, so that a thread which once did such work does
// not keep its memory. And the threads share half as many heaps as there
// are cores (at least two) instead of up to eight a core: each heap keeps
// a megabyte or so it cannot give back, below the blocks still in use, so
// a burst of work on many threads (sixteen long answers at once) no longer
// leaves that much behind in a heap of each. Call once, first thing in
// main, before any thread starts.
void tune_allocator();

// Hands the free memory inside every heap back to the system (the top of a
// thread's own heap only goes by the threshold above): for after a large
// piece of work (a long answer), whose freed blocks would otherwise stay
// with the heaps of the threads that did it. Costs a walk over the free
// blocks; not for every small request.
void give_back_free_memory();

// Asks for the memory of a large buffer about to be written (a whole reply,
// a backup document, a gradebook's cells) in huge pages, where the system
// hands them out on request. Fresh memory is faulted in a page at a time on
// first write, and with 4 KiB pages those faults cost more than the writing
// itself once a buffer runs to tens of MiB. Buffers under a few MiB, and
// systems without huge pages, are left as they are; the bytes never change.
void advise_huge_pages(void const* data, std::size_t size);

} // namespace hv
