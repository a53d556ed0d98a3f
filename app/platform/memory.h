#pragma once

namespace platform {

// Keeps memory that the application frees for its own later use instead of handing it back to
// the system at once. Called first thing in main().
void keepFreedMemory();

} // namespace platform
