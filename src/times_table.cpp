#include "times_table.h"

#include <array>

#include "number_reader.h"
#include "output_buffer.h"

namespace {

constexpr int first_factor = 1;
constexpr int last_factor = 9;
constexpr std::size_t row_length = 8;  // "7*9= 63\n"
constexpr std::size_t table_length = 9 * row_length;

// Every table the program can write, laid out once at compile time: answering is
// then one copy of 72 bytes instead of nine trips through a formatter.
constexpr auto all_tables = [] {
    std::array<std::array<char, table_length>, last_factor + 1> tables{};
    for (int factor = first_factor; factor <= last_factor; ++factor) {
        for (int multiplier = 1; multiplier <= 9; ++multiplier) {
            const int product = factor * multiplier;
            char* row = tables[factor].data() + (multiplier - 1) * row_length;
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
// to stdout. When output can no longer be written there is nobody to answer, so
// the read reports end of input instead of waiting.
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

}  // namespace

std::string_view table_rows(int factor) {
    return std::string_view(all_tables.at(factor).data(), table_length);
}

Outcome run_times_table(ByteSource& input, ByteSink& output, const Texts& texts) {
    OutputBuffer out(output);
    FlushBeforeRead tied_input(input, out);
    NumberReader reader(tied_input);

    for (;;) {
        out.write(texts.prompt);
        out.write("\n");
        const Token token = reader.read_number();
        if (token.kind == Token::read_error) {
            out.flush();
            return Outcome{Outcome::read_failed, token.error};
        }
        if (token.kind == Token::end_of_input ||
            (token.kind == Token::number && token.value == 0)) {
            break;
        }
        if (token.kind == Token::number && token.value >= first_factor &&
            token.value <= last_factor) {
            out.write(table_rows(token.value));
        } else {
            out.write(texts.wrong_input);
        }
    }

    if (!out.flush()) {
        return Outcome{Outcome::write_failed, out.error()};
    }
    return Outcome{Outcome::finished};
}
