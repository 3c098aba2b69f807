// SPDX-License-Identifier: GPL-3.0-or-later
// Registers the export dialog with what it needs of the player window.
#pragma once

// Main thread; once the window controller exists.
void backup_register_segue();
