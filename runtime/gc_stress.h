// The GC-stress build's collector and the memory manager: what the one keeps of the other's
// blocks between collections.
#pragma once

namespace kel::rt {

// Gives back the emptied frames a stressed collection keeps for the next one's copies (every
// frame goes when the memory manager lets all its frames go).
void gc_free_spare_frames();

}  // namespace kel::rt
