#pragma once

#include <string_view>

#include "byte_stream.h"
#include "texts.h"

/// How the loop ended. `finished` covers both the user's 0 and the end of input;
/// the two failures carry the errno-style code in `error`.
struct Outcome {
    enum Ending { finished, read_failed, write_failed };

    Ending ending;
    int error = 0;
};

/// The nine rows of `factor`'s table (1 to 9), each "f*m= pp\n" with the product
/// right-aligned in two columns.
std::string_view table_rows(int factor);

/// Asks for a number, answers with its table or the wrong-input message, and goes
/// on until 0 or the end of input. Everything written so far is handed to `output`
/// before each wait for input, so a person or a program at the other end sees
/// the prompt before it is expected to answer. One call at a time: its buffers
/// are static, so that a small stack is enough to run it.
Outcome run_times_table(ByteSource& input, ByteSink& output, const Texts& texts);
