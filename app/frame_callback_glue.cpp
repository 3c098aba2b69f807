#include "frame_callback.h"

void frame_callback_register() { CFS_READ_set_notify(notify_pb_frame); }

void export_write_frame(tCFS_FRAME*, int32_t, int32_t)
{
    // The clip writer comes with the export module; no export can start before it.
}
