// Allocator settings of the tool: freed memory is kept for reuse.
#pragma once

namespace eplist {

// Large blocks (bodies, documents, the list) come from the heap instead of mappings of their
// own, and freed memory stays with the process for the next allocation. Every fresh page
// costs a page fault, which costs more than the work done on the page; the tool is short-lived
// and its peak is what it holds at once, so keeping freed memory costs nothing at the peak.
// Call before the first large allocation.
void ReuseFreedMemory();

}  // namespace eplist
