// The control-file line grammar (boost spirit classic) and the loader's line entry point.
#include <locale.h>
#include <boost/spirit/include/classic_actions.hpp>
#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_position_iterator.hpp>
#include <cfloat>
#include <clocale>
#include <cstdlib>

#include "ControlFileGrammar.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/TuningControl.h"

namespace sp = boost::spirit::classic;

namespace {

// Carries line and column along for the syntax message; base() gives back the plain character
// pointer.
typedef sp::position_iterator<const char*> iterator_t;
typedef sp::chset<char> skip_t;
// The rules are tied to this scanner type, so they can be run only with these iterators and a
// skipper of type skip_t.
typedef sp::scanner<iterator_t, sp::scanner_policies<sp::skip_parser_iteration_policy<skip_t>>> scanner_t;
typedef sp::rule<scanner_t> rule_t;

// Whitespace of the "C" locale, independent of the process locale.
const skip_t& Skipper() {
  static const skip_t skipper(" \t\n\v\f\r");
  return skipper;
}

// Must accept the same characters as Skipper, so that the blank-line test in ParseLine agrees with
// what the grammar skips.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// sign, digits with an optional point and fraction or a point and digits, then an optional exponent; an
// "e" without digits fails the whole number. Built on each use, so that a tree constructed during static
// initialisation elsewhere never meets an unconstructed parser.
auto NumberParser() {
  const auto digit = sp::range_p('0', '9');
  const auto sign = sp::ch_p('+') | sp::ch_p('-');
  const auto exponentMark = sp::ch_p('e') | sp::ch_p('E');
  // Matches 5, 5., .5 and -1.5e3, but not a lone point. The negated eps_p looks ahead without
  // consuming: in 5e the exponent lacks digits and the lookahead sees the e, so both branches
  // fail.
  return !sign >> ((+digit >> !(sp::ch_p('.') >> *digit)) | (sp::ch_p('.') >> +digit)) >>
         ((exponentMark >> !sign >> +digit) | ~sp::eps_p(exponentMark));
}

// Created once and kept for the life of the process. It is null if newlocale fails, in which case
// NumberToFloat falls back to the process locale.
locale_t ClassicLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Writes the syntax message at the current position; always matches and consumes nothing.
struct ErrorReportParser : public sp::parser<ErrorReportParser> {
  typedef ErrorReportParser self_t;

  template <typename ScannerT>
  typename sp::parser_result<self_t, ScannerT>::type parse(const ScannerT& scan) const {
    const sp::file_position& pos = scan.first.get_position();
    CLog::Printf(&g_Log, "%s : %s [Line: %u; Column: %u]\n", pos.file.c_str(), controlfile::kSyntaxMessage,
                 static_cast<unsigned>(pos.line), static_cast<unsigned>(pos.column));
    // An empty match is a success of length zero, so a parameter line with an unexpected tail is
    // reported and still committed.
    return scan.empty_match();
  }
};

}  // namespace

namespace controlfile {

const char* const kSyntaxMessage = "Error: Expected command or object tag";

float NumberToFloat(const char* first, const char* last) {
  // The copy supplies the terminating zero that strtod needs; the token is a range inside a longer
  // line.
  const std::string text(first, last);
  const locale_t loc = ClassicLocale();
  const double d = loc ? strtod_l(text.c_str(), nullptr, loc) : std::strtod(text.c_str(), nullptr);
  // 1e50 fits a double but not a float and becomes FLT_MAX; 1e999 is already infinite as a double
  // and ends the same way.
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

bool ParseLeadingNumber(const std::string& text, float* value, bool* whole) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* stop = begin;
  // Runs without a skipper, so a leading blank means no number. For "2.5 abc" the value is 2.5 and
  // *whole is false; for "3e" nothing matches and *value is left untouched.
  sp::parse_info<const char*> info =
      sp::parse(begin, end, NumberParser()[([&stop](const char*, const char* last) { stop = last; })]);
  *whole = info.full;
  if (!info.hit) return false;
  *value = NumberToFloat(begin, stop);
  return true;
}

}  // namespace controlfile

// Connects the rules to the loader's methods. Actions run as soon as their token matches, before
// the rest of the line is known to fit, so the token actions just hand over pieces;
// CommitParameter, OpenBranch and SelectParameter hang on a complete line rule and run last.
struct TuningControl::CStructLoader::CGrammar {
  explicit CGrammar(CStructLoader* l) {
    const auto nameChar = sp::chset<char>("a-zA-Z0-9_");
    const auto identStart = sp::chset<char>("a-zA-Z_");

    auto numberTo = [l](void (CStructLoader::*f)(float)) {
      return [l, f](const iterator_t& a, const iterator_t& b) {
        (l->*f)(controlfile::NumberToFloat(a.base(), b.base()));
      };
    };
    auto textTo = [l](void (CStructLoader::*f)(const char*, const char*)) {
      return [l, f](const iterator_t& a, const iterator_t& b) { (l->*f)(a.base(), b.base()); };
    };
    // Takes any arguments because a single-character parser passes its action one character, while
    // the others pass a pair of iterators.
    auto call = [l](void (CStructLoader::*f)()) { return [l, f](auto&&...) { (l->*f)(); }; };
    auto addZero = [l](auto&&...) { l->AddValue(0.0f); };
    auto precision = [l](int n) { l->SetPrecision(n); };

    // lexeme_d turns off skipping inside a token; without it "1 2" would be read as the one number
    // 12.
    number = sp::lexeme_d[NumberParser()];
    namePart = sp::lexeme_d[+nameChar];
    identifier = sp::lexeme_d[identStart >> *nameChar];

    // Calls AddNamePart once per part: A.B.C makes three calls, in order.
    dottedName = namePart[textTo(&CStructLoader::AddNamePart)] >>
                 *(sp::ch_p('.') >> namePart[textTo(&CStructLoader::AddNamePart)]);
    nameDecl = dottedName >> !sp::str_p("[]")[call(&CStructLoader::SetVectorFlag)];
    // "1;2;3" adds three values. The word inf is accepted in first place only and is stored as 0.
    valueList = (number[numberTo(&CStructLoader::AddValue)] | sp::str_p("inf")[addZero]) >>
                *(sp::ch_p(';') >> number[numberTo(&CStructLoader::AddValue)]);
    // Either limit may be left out: <,5> sets just the maximum and <0,> just the minimum.
    rangeSpec = sp::ch_p('<') >> !number[numberTo(&CStructLoader::SetMin)] >> sp::ch_p(',') >>
                !number[numberTo(&CStructLoader::SetMax)] >> sp::ch_p('>');
    // An identifier cannot start with a digit, so (abc) sets the type and (3) falls through to the
    // precision.
    typeSpec = sp::ch_p('(') >> (identifier[textTo(&CStructLoader::SetType)] | sp::int_p[precision]) >>
               sp::ch_p(')');
    labelSpec = sp::ch_p('{') >> identifier[textTo(&CStructLoader::SetLabelName)] >> sp::ch_p('=') >>
                number[numberTo(&CStructLoader::AddLabel)] >> sp::ch_p('}');
    // Example: "#A.B 1;2 0.5 <0,10> (3) {Low=0}" is a hidden parameter A.B with values 1 and 2,
    // step 0.5, range 0 to 10, precision 3 and one label. The step is told from a further value by
    // the missing semicolon.
    parameterLine = (!sp::ch_p('#')[call(&CStructLoader::SetHidden)] >> nameDecl >> valueList >>
                     !number[numberTo(&CStructLoader::SetStep)] >> !rangeSpec >> !typeSpec >> *labelSpec >>
                     (sp::end_p | ErrorReportParser()))[call(&CStructLoader::CommitParameter)];
    branchLine =
        (sp::ch_p('%')[call(&CStructLoader::ClearNameParts)] >> nameDecl)[call(&CStructLoader::OpenBranch)];
    selectLine = (sp::ch_p('(') >> dottedName >> sp::ch_p(')'))[call(&CStructLoader::SelectParameter)];
    commentLine = (sp::ch_p('\\') | sp::ch_p('/') | sp::ch_p(';')) >> *sp::anychar_p;
    // The first match wins. A parameter line starts with # or a name character, which no other
    // alternative does, so a branch, selection or comment line triggers no parameter action before
    // its own turn.
    controlLine = parameterLine | branchLine | selectLine | commentLine;
  }

  // Rules refer to one another by reference, so they live as members as long as the grammar and
  // must not be copied or moved away.
  rule_t controlLine, parameterLine, nameDecl, dottedName, valueList, rangeSpec, typeSpec, labelSpec,
      branchLine, selectLine, commentLine, number, namePart, identifier;
};

TuningControl::CStructLoader::CStructLoader(CBranch* root) : root(root), grammar(new CGrammar(this)) {}

// Defaulted here, where CGrammar is a complete type and can be destroyed.
TuningControl::CStructLoader::~CStructLoader() = default;

bool TuningControl::CStructLoader::ParseLine(const std::string& line) {
  if (line.empty() || line[0] == '\n' || line[0] == '\r') return true;
  // A line of blanks only is an empty line too (it would otherwise end the loading).
  bool blank = true;
  for (char c : line) blank = blank && IsBlank(c);
  if (blank) return true;

  mode = 2;
  ResetCandidate();
  const char* begin = line.data();
  // The third argument takes the place of a file name and appears at the front of the syntax
  // message. Positions start afresh with each call, so the reported line does not count lines of
  // the control file.
  iterator_t first(begin, begin + line.size(), "Get");
  // A default-constructed position iterator serves as the end marker.
  iterator_t last;
  sp::parse_info<iterator_t> info = sp::parse(first, last, grammar->controlLine, Skipper());
  return info.hit;
}
