// Windows command lines: every argument must come back byte for byte from
// the parser of the program started. The parsers are modelled here from
// their documented rules: the C runtime's (backslashes and quotes) and the
// Cygwin library's (quote removal, "@file", then glob with tilde and braces
// on any word holding quotes or wildcards, a word starting with a drive
// taking backslashes literally).
#include "util/cmdline.h"

#include <QTest>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

struct Parsed
{
    Words argv;
    // Something the parser would have done besides splitting: expand a
    // wildcard, brace or "~", or read a file of arguments.
    bool expanded = false;
};

// The separators of the Cygwin model; parseCRuntime splits words at blank and tab only.
bool isSep(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

bool isDrive(const std::string &s, size_t at)
{
    if (s.size() < at + 2)
        return false;
    const char c = s[at];
    return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && s[at + 1] == ':';
}

// The end of a quoted stretch starting at pos, for a word to be globbed:
// the quotes stay, \" and \\ are skipped, "" inside double quotes becomes \".
size_t cygwinQuoted(std::string &cmd, size_t pos)
{
    const char q = cmd[pos];
    const char *stops = q == '\'' ? "'" : "\\\"";
    size_t c = pos;
    // The increment steps over the opening quote at first and, after an escape, over the escaped
    // character.
    while (c < cmd.size() && ++c < cmd.size()) {
        const size_t p = cmd.find_first_of(stops, c);
        if (p == std::string::npos)
            return cmd.size();
        if (cmd[p] == '\\') {
            c = p + 1;
        } else if (q == '"' && p + 1 < cmd.size() && cmd[p + 1] == '"') {
            // In "a""b" from position 0 the pair is found at 2 and 3. The text becomes "a\"b" and
            // the result is 6, just past the closing quote, so cygwinGlobify later sees an escaped
            // quote.
            cmd[p] = '\\';
            c = p + 1;
        } else {
            return p + 1;
        }
    }
    return c;
}

// The program name: the quote and the next one like it are dropped.
size_t cygwinQuotedProgram(std::string &cmd, size_t pos)
{
    const char q = cmd[pos];
    // Erasing moves the text left, so the search goes on at pos. From "C:/a b" x both quotes go,
    // leaving C:/a b x, and the result 6 is the blank after the name; the blank inside it has been
    // passed over.
    cmd.erase(pos, 1);
    const size_t p = cmd.find(q, pos);
    if (p == std::string::npos)
        return cmd.size();
    cmd.erase(p, 1);
    return p;
}

// Works in two passes: the word becomes a glob pattern with its quoted text escaped, then the
// pattern is read back as the argument. The word must not be empty; parseCygwin ensures that by
// starting words at a character that is no separator.
std::string cygwinGlobify(const std::string &word, bool &expanded)
{
    // Words without special characters skip both passes, so their backslashes stay as they are.
    if (word.front() != '~' && word.find_first_of("?*[\"'(){}") == std::string::npos)
        return word;
    const bool dos = isDrive(word, 0) || (isQuote(word[0]) && word.size() > 2 && isDrive(word, 1));
    // The glob pattern: everything inside quotes escaped with a backslash.
    std::string pattern;
    for (size_t s = 0; s < word.size(); ++s) {
        if (!isQuote(word[s])) {
            // Outside quotes the second pass would take a single backslash as an escape and drop
            // it; doubling it keeps the path separators of a word with a drive.
            if (dos && word[s] == '\\')
                pattern.push_back('\\');
            pattern.push_back(word[s]);
            continue;
        }
        const char q = word[s];
        while (++s < word.size() && word[s] != q) {
            // Without a drive, a backslash before the same quote or another backslash is dropped
            // here. After a drive it is an ordinary character and stays.
            if (!dos && word[s] == '\\' && s + 1 < word.size() && (word[s + 1] == q || word[s + 1] == '\\'))
                ++s;
            // The word "a*"b gives the pattern \a\*b, which is read back as a*b with nothing
            // flagged; the same word without quotes would set expanded.
            pattern.push_back('\\');
            pattern.push_back(word[s]);
        }
        if (s >= word.size())
            break;
    }
    // The glob: escaped characters are literal; anything magic left
    // unescaped would be expanded (or, without a match, could be).
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            out.push_back(i + 1 < pattern.size() ? pattern[++i] : '\\');
            continue;
        }
        // An opening bracket or brace sets the flag without a look for its partner. A "~" counts
        // only as the first character of the pattern, so a quoted one, stored as \~, does not.
        if (c == '*' || c == '?' || c == '[' || c == '{' || (i == 0 && c == '~'))
            expanded = true;
        out.push_back(c);
    }
    return out;
}

// The line is taken by value because the quote helpers edit it in place.
Parsed parseCygwin(std::string cmd)
{
    Parsed parsed;
    size_t i = 0;
    while (i < cmd.size()) {
        if (isSep(cmd[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        bool quotedAtStart = false;
        const bool program = parsed.argv.empty();
        while (i < cmd.size()) {
            if (!isQuote(cmd[i])) {
                ++i;
            } else {
                quotedAtStart |= i == start;
                // Both helpers return the position just past the quoted stretch in the edited
                // text, so a separator inside quotes does not end the word.
                i = program ? cygwinQuotedProgram(cmd, i) : cygwinQuoted(cmd, i);
            }
            if (i < cmd.size() && isSep(cmd[i]))
                break;
        }
        const std::string word = cmd.substr(start, i - start);
        if (i < cmd.size())
            ++i;
        if (program) {
            parsed.argv.push_back(word);
            continue;
        }
        // A word that opens with a quote is exempt, so quoting is enough to keep a leading "@"
        // literal.
        if (!quotedAtStart && word.front() == '@')
            parsed.expanded = true;
        parsed.argv.push_back(cygwinGlobify(word, parsed.expanded));
    }
    return parsed;
}

Parsed parseCRuntime(const std::string &cmd)
{
    Parsed parsed;
    size_t i = 0;
    // The program name ends at the closing quote or the first blank.
    std::string program;
    if (i < cmd.size() && cmd[i] == '"') {
        // In the program name a backslash has no special meaning: the next quote ends it, whatever
        // stands before.
        const size_t end = cmd.find('"', 1);
        program = cmd.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        i = end == std::string::npos ? cmd.size() : end + 1;
    } else {
        while (i < cmd.size() && cmd[i] != ' ' && cmd[i] != '\t')
            program.push_back(cmd[i++]);
    }
    parsed.argv.push_back(program);
    for (;;) {
        while (i < cmd.size() && (cmd[i] == ' ' || cmd[i] == '\t'))
            ++i;
        if (i == cmd.size())
            break;
        std::string word;
        bool inQuotes = false;
        while (i < cmd.size() && (inQuotes || (cmd[i] != ' ' && cmd[i] != '\t'))) {
            // Backslashes are counted first because their meaning depends on what follows. Before
            // a quote each two give one, and an odd one left over makes the quote literal, so \\\"
            // gives \"; elsewhere they stand for themselves.
            size_t backslashes = 0;
            while (i < cmd.size() && cmd[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < cmd.size() && cmd[i] == '"') {
                word.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    word.push_back('"');
                } else if (inQuotes && i + 1 < cmd.size() && cmd[i + 1] == '"') {
                    // Inside quotes a doubled quote is one literal quote and the quoted stretch
                    // goes on. A word that is just "" opens and closes a stretch instead and comes
                    // out empty.
                    word.push_back('"');
                    ++i;
                } else {
                    inQuotes = !inQuotes;
                }
                ++i;
                continue;
            }
            word.append(backslashes, '\\');
            if (i == cmd.size() || (!inQuotes && (cmd[i] == ' ' || cmd[i] == '\t')))
                break;
            // Runtimes that expand wildcards skip quoted ones only.
            if (!inQuotes && (cmd[i] == '*' || cmd[i] == '?' || cmd[i] == '['))
                parsed.expanded = true;
            word.push_back(cmd[i++]);
        }
        parsed.argv.push_back(word);
    }
    return parsed;
}

// The brackets make word borders and empty words visible in a failed comparison: <a b> differs
// from <a><b>.
QByteArray shown(const Words &words)
{
    QByteArray out;
    for (const std::string &w : words)
        out += '<' + QByteArray::fromStdString(w) + '>';
    return out;
}

} // namespace

class TestCmdLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The model parsers themselves: the old quoting (blanks and " only) lets
    // a wildcard, a brace, "~" and "@" through to Cygwin.
    void modelSeesUnquotedExpansion_data()
    {
        QTest::addColumn<QByteArray>("commandLine");
        QTest::addColumn<bool>("cygwinExpands");
        QTest::newRow("star") << QByteArray("cp a*.txt x") << true;
        QTest::newRow("bracket") << QByteArray("cp [1].txt x") << true;
        QTest::newRow("brace") << QByteArray("cp {a,b} x") << true;
        QTest::newRow("tilde") << QByteArray("cp ~x x") << true;
        QTest::newRow("at-file") << QByteArray("cp @list x") << true;
        // The quote has no partner, so "it's x" becomes one word, read as "its x": two words with
        // the program, and nothing expanded.
        QTest::newRow("single-quotes-unquoted") << QByteArray("cp it's x") << false;
        QTest::newRow("plain") << QByteArray("cp a.txt x") << false;
    }
    void modelSeesUnquotedExpansion()
    {
        QFETCH(QByteArray, commandLine);
        QFETCH(bool, cygwinExpands);
        QCOMPARE(parseCygwin(commandLine.toStdString()).expanded, cygwinExpands);
        // An unpaired single quote swallows the rest of the line.
        if (commandLine.contains('\''))
            QCOMPARE(parseCygwin(commandLine.toStdString()).argv.size(), size_t(2));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("arg");
        QTest::newRow("plain") << QByteArray("a.txt");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("blank") << QByteArray("my file.txt");
        QTest::newRow("tab-newline-cr") << QByteArray("a\tb\nc\rd");
        QTest::newRow("star-question") << QByteArray("a*b?.txt");
        QTest::newRow("brackets") << QByteArray("photo [1].jpg");
        QTest::newRow("braces") << QByteArray("{a,b}.txt");
        QTest::newRow("parentheses") << QByteArray("copy (2)");
        QTest::newRow("apostrophe") << QByteArray("it's.txt");
        QTest::newRow("double-quote") << QByteArray("say \"hi\"");
        QTest::newRow("both-quotes") << QByteArray("'\"'\"\"''");
        QTest::newRow("leading-tilde") << QByteArray("~user");
        QTest::newRow("leading-at") << QByteArray("@list");
        QTest::newRow("backslashes") << QByteArray("a\\b\\\\c");
        QTest::newRow("backslash-quote") << QByteArray("a\\\"b");
        // Put in double quotes for its blanks, this word has its backslashes right before the
        // closing quote, where the C runtime halves them, so they must be doubled.
        QTest::newRow("trailing-backslashes") << QByteArray("dir with blank\\\\");
        QTest::newRow("drive-forward") << QByteArray("C:/Users/u/my [x]*.txt");
        // Cygwin takes these backslashes literally because of the drive, but for the C runtime the
        // last one could escape a closing quote, so the two styles need different quoting.
        QTest::newRow("drive-backslashes") << QByteArray("C:\\dir x\\a\\\\b\\");
        QTest::newRow("drive-quote") << QByteArray("d:\\a\"b\\\"c");
        QTest::newRow("drive-only") << QByteArray("C:");
        QTest::newRow("drive-plain") << QByteArray("C:\\tmp");
        QTest::newRow("non-ascii") << QByteArray("Ärger 日本語 *.txt");
        QTest::newRow("emoji") << QByteArray("\xF0\x9F\x98\x80 'x'");
        QTest::newRow("not-utf8") << QByteArray("\xff\xfe [a]");
    }
    void roundTrip()
    {
        QFETCH(QByteArray, arg);
        // The tested argument stands between others, so quoting that swallows or splits too much
        // changes its neighbours as well.
        const Words argv{"c:/cygwin/bin/cp", "-a", arg.toStdString(), "C:/to dir"};

        const Parsed cygwin = parseCygwin(cmdline::commandLine(argv, cmdline::Style::Cygwin));
        QCOMPARE(shown(cygwin.argv), shown(argv));
        // Equal words are not enough: an unquoted a*b comes back from the model with the same
        // text, and only this flag tells that a real glob could have replaced it.
        QVERIFY(!cygwin.expanded);

        const Parsed runtime = parseCRuntime(cmdline::commandLine(argv, cmdline::Style::CRuntime));
        QCOMPARE(shown(runtime.argv), shown(argv));
        QVERIFY(!runtime.expanded);
    }

    void programWithBlanks()
    {
        const Words argv{"C:/Program Files/7-Zip/7z.exe", "x", "a b.7z"};
        // Here the exact text is fixed: words with blanks get double quotes and the plain "x" gets
        // none.
        QCOMPARE(cmdline::commandLine(argv, cmdline::Style::CRuntime),
                 std::string("\"C:/Program Files/7-Zip/7z.exe\" x \"a b.7z\""));
        QCOMPARE(shown(parseCygwin(cmdline::commandLine(argv, cmdline::Style::Cygwin)).argv), shown(argv));
    }

    void cygwinProgram_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<bool>("cygwin");
        QTest::newRow("standard") << QByteArray("c:/cygwin/bin/cp") << true;
        QTest::newRow("beside-program") << QByteArray("cygwin/bin/mv") << true;
        // Case, backslashes, the suffix 64 and the .exe ending must not hide a Cygwin program. The
        // later rows show that a bin folder alone, or a cygwin folder without bin below it, is not
        // enough.
        QTest::newRow("backslashes-64") << QByteArray("D:\\Cygwin64\\BIN\\rm.exe") << true;
        QTest::newRow("drive-relative") << QByteArray("c:cygwin/bin/cp") << true;
        QTest::newRow("path-lookup") << QByteArray("tar") << false;
        QTest::newRow("other-bin") << QByteArray("C:/tools/bin/cp") << false;
        QTest::newRow("cygwin-not-bin") << QByteArray("c:/cygwin/usr/cp") << false;
        QTest::newRow("7zip") << QByteArray("C:/Program Files/7-Zip/7z.exe") << false;
    }
    void cygwinProgram()
    {
        QFETCH(QByteArray, program);
        QFETCH(bool, cygwin);
        QCOMPARE(cmdline::isCygwinProgram(program.toStdString()), cygwin);
    }
};

QTEST_GUILESS_MAIN(TestCmdLine)
#include "tst_cmdline.moc"
