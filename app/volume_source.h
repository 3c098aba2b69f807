// Where the card scan gets its mounted volumes from, with a seam for tests.
#pragma once

#include <vector>

struct SdVolume;

std::vector<SdVolume> volume_source_list();

// Tests: replace the system's volumes with a fixed list (nullptr: back to the system).
void volume_source_set_fake(const std::vector<SdVolume>* fake);
