#pragma once

namespace zkt::ui {

// The window replaces answers of hundreds of thousands of XML nodes. glibc
// keeps small freed blocks aside in fast bins and merges them all at the next
// big free, by then out of the cache: for the last answer's document that was
// a sixth of the next send of a 10,000-record query. Blocks merged as they are
// freed cost less. Call first thing in main.
void MergeFreedBlocksAsTheyGo();

} // namespace zkt::ui
