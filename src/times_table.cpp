#include "times_table.h"

#include <array>
#include <string>

#include "output_buffer.h"
#include "token_reader.h"

namespace {

constexpr std::size_t row_length = 8;  // "7*9= 63\n"
constexpr std::size_t table_length = 9 * row_length;

// The nine tables, laid out once at compile time: answering is then one copy of
// 72 bytes instead of nine trips through a formatter.
constexpr auto all_tables = [] {
    std::array<std::array<char, table_length>, 9> tables{};
    for (int factor = 1; factor <= 9; ++factor) {
        for (int multiplier = 1; multiplier <= 9; ++multiplier) {
            const int product = factor * multiplier;
            char* row = tables[static_cast<std::size_t>(factor - 1)].data() +
                        static_cast<std::size_t>(multiplier - 1) * row_length;
            row[0] = static_cast<char>('0' + factor);
            row[1] = '*';
            row[2] = static_cast<char>('0' + multiplier);
            row[3] = '=';
            row[4] = ' ';
            row[5] = product < 10 ? ' ' : static_cast<char>('0' + product / 10);
            row[6] = static_cast<char>('0' + product % 10);
            row[7] = '\n';
        }
    }
    return tables;
}();

// Hands buffered output over before each wait for input, the way C's stdin is tied
// to stdout. When that write fails there is nobody to answer, so the read doesn't
// wait but ends the input; the loop then finds the failure in the output buffer.
class FlushBeforeRead : public ByteSource {
  public:
    FlushBeforeRead(ByteSource& input, OutputBuffer& output) : input_(input), output_(output) {}

    Result read(char* buffer, std::size_t capacity) override {
        if (!output_.flush()) {
            return Result{0, 0};
        }
        return input_.read(buffer, capacity);
    }

  private:
    ByteSource& input_;
    OutputBuffer& output_;
};

Outcome finish(OutputBuffer& out) {
    if (!out.flush()) {
        return Outcome{Outcome::write_failed, out.error()};
    }
    return Outcome{Outcome::finished};
}

}  // namespace

std::string_view table_rows(int factor) {
    return std::string_view(all_tables.at(static_cast<std::size_t>(factor - 1)).data(),
                            table_length);
}

Outcome run_times_table(ByteSource& input, ByteSink& output, const Texts& texts) {
    OutputBuffer out(output);
    FlushBeforeRead tied_input(input, out);
    TokenReader reader(tied_input);
    const std::string prompt_line = std::string(texts.prompt) + "\n";

    out.write(prompt_line);
    for (;;) {
        const Token token = reader.read_token();
        // A write that failed, before this read or while answering the last one,
        // ends the session: nothing more would reach anyone.
        if (out.error() != 0) {
            return Outcome{Outcome::write_failed, out.error()};
        }
        switch (token.kind) {
            case Token::read_error:
                // Nothing is left unwritten: every read comes right after a flush.
                return Outcome{Outcome::read_failed, token.error};
            case Token::end_of_input:
                return finish(out);
            case Token::number:
                if (token.value == 0) {
                    return finish(out);
                }
                out.write(token.value >= 1 && token.value <= 9 ? table_rows(token.value)
                                                               : texts.wrong_input);
                out.write(prompt_line);
                break;
            case Token::out_of_range:
            case Token::word:
                out.write(texts.wrong_input);
                out.write(prompt_line);
                break;
        }
    }
}
