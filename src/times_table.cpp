#include "times_table.h"

#include <array>
#include <string>

#include "output_buffer.h"
#include "token_reader.h"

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
            char* row = tables[static_cast<std::size_t>(factor)].data() +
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

// Every answer is followed by the next prompt, so each answer is laid out once,
// prompt included, and answering is a single copy.
class Answers {
  public:
    explicit Answers(const Texts& texts) {
        const std::string prompt_line = std::string(texts.prompt) + "\n";
        for (int factor = first_factor; factor <= last_factor; ++factor) {
            add(table_rows(factor), prompt_line);
        }
        add(texts.wrong_input, prompt_line);
        add("", prompt_line);
    }

    std::string_view table(int factor) const { return block(factor - first_factor); }
    std::string_view wrong_input() const { return block(last_factor); }
    std::string_view prompt() const { return block(last_factor + 1); }

  private:
    void add(std::string_view answer, std::string_view prompt_line) {
        text_.append(answer).append(prompt_line);
        ++count_;
        ends_[count_] = text_.size();
    }

    std::string_view block(int index) const {
        const auto i = static_cast<std::size_t>(index);
        return std::string_view(text_).substr(ends_[i], ends_[i + 1] - ends_[i]);
    }

    std::string text_;
    // Block i runs from ends_[i] to ends_[i + 1]; ends_[0] stays 0.
    std::array<std::size_t, last_factor + 3> ends_{};
    std::size_t count_ = 0;
};

Outcome finish(OutputBuffer& out) {
    if (!out.flush()) {
        return Outcome{Outcome::write_failed, out.error()};
    }
    return Outcome{Outcome::finished};
}

}  // namespace

std::string_view table_rows(int factor) {
    return std::string_view(all_tables.at(static_cast<std::size_t>(factor)).data(), table_length);
}

Outcome run_times_table(ByteSource& input, ByteSink& output, const Texts& texts) {
    // One loop runs at a time, so its two large buffers live outside the stack: the
    // program starts on the smallest stack a shell allows.
    static std::array<char, OutputBuffer::capacity> output_space;
    static std::array<char, TokenReader::buffer_size> input_space;

    OutputBuffer out(output, output_space);
    FlushBeforeRead tied_input(input, out);
    TokenReader reader(tied_input, input_space);
    const Answers answers(texts);

    out.write(answers.prompt());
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
                out.write(token.value >= first_factor && token.value <= last_factor
                              ? answers.table(token.value)
                              : answers.wrong_input());
                break;
            case Token::out_of_range:
            case Token::word:
                out.write(answers.wrong_input());
                break;
        }
    }
}
