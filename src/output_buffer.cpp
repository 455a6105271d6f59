#include "output_buffer.h"

void OutputBuffer::write_through(std::string_view bytes) {
    flush();
    if (bytes.size() >= capacity) {
        // Copying a block this large buys nothing; it goes straight out.
        write_out(bytes.data(), bytes.size());
        return;
    }
    std::memcpy(buffer_.data(), bytes.data(), bytes.size());
    used_ = bytes.size();
}

bool OutputBuffer::flush() {
    if (used_ > 0) {
        write_out(buffer_.data(), used_);
        used_ = 0;
    }
    return error_ == 0;
}

void OutputBuffer::write_out(const char* data, std::size_t size) {
    if (error_ == 0) {
        error_ = sink_.write(data, size);
    }
}
