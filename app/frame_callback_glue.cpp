/*
 * Makes notify_pb_frame the receiver of the read thread's frame reports.
 */
#include "frame_callback.h"

void frame_callback_register() { CFS_READ_set_notify(notify_pb_frame); }
