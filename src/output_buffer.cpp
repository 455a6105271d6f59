/*
 * Empties the buffer into the sink and keeps the first error.
 */
#include "output_buffer.h"

bool OutputBuffer::flush() {
    if (used_ > 0 && error_ == 0) {
        error_ = sink_.write(buffer_.get(), used_);
    }
    // Reset after a failure too; otherwise the next append could run past the buffer's end.
    used_ = 0;
    return error_ == 0;
}
