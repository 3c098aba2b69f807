// SPDX-License-Identifier: GPL-3.0-or-later
// How long a test's wait for something that must happen may last before it
// counts as never. Generous: window tests run three to a processor, under the
// sanitizers, beside other work. A wait ends as soon as its condition holds,
// so only a fault ever waits this long. A wait that checks that something
// does NOT happen passes its own short time instead.
#pragma once

namespace apptest {
inline constexpr int kWaitMs = 30000;
}  // namespace apptest
