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

/// The nine rows of `factor`'s table, each "f*m= pp\n" with the product
/// right-aligned in two columns. `factor` is 1 to 9; any other throws
/// std::out_of_range.
std::string_view table_rows(int factor);

/// Asks for a number, answers with its table or the wrong-input message, and goes
/// on until 0 or the end of input. Everything written so far is handed to `output`
/// before each wait for input, so a person or a program at the other end sees
/// the prompt before it is expected to answer.
Outcome run_times_table(ByteSource& input, ByteSink& output, const Texts& texts);
