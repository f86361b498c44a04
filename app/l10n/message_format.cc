#include "app/l10n/message_format.h"

#include "app/l10n/number_formats.h"

namespace qm::l10n {

namespace {

const Message* findChoice(const MessagePart& part, std::string_view name) {
  for (const MessageChoice& choice : part.choices) {
    if (choice.name == name) return &choice.message;
  }
  return nullptr;
}

bool fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

}  // namespace

const Message* choosePluralBranch(const MessagePart& plural, std::int64_t n, const LocaleRules& rules) {
  const Message* exact = nullptr;
  if (n == 0) {
    exact = findChoice(plural, "=0");
    if (exact == nullptr) exact = findChoice(plural, "zero");
  } else if (n == 1) {
    exact = findChoice(plural, "one");
  } else if (n == 2) {
    exact = findChoice(plural, "two");
  }
  if (exact != nullptr) return exact;
  PluralCategory category = rules.category(n);
  if (category != PluralCategory::other) {
    if (const Message* branch = findChoice(plural, pluralCategoryName(category))) return branch;
    if (category == PluralCategory::two) {
      if (const Message* few = findChoice(plural, "few")) return few;
    }
  }
  return findChoice(plural, "other");
}

const Message* chooseSelectCase(const MessagePart& select, std::string_view choice) {
  if (const Message* exact = findChoice(select, choice)) return exact;
  if (std::size_t dot = choice.rfind('.'); dot != std::string_view::npos) {
    if (const Message* last = findChoice(select, choice.substr(dot + 1))) return last;
  }
  return findChoice(select, "other");
}

bool appendMessage(const Message& message, std::span<const Arg> args, const LocaleRules& rules, std::string& out,
                   std::string* why, const NumberFormats* numbers) {
  for (const MessagePart& part : message) {
    if (part.kind == MessagePart::Kind::literal) {
      out += part.text;
      continue;
    }
    if (part.argument < 0 || static_cast<std::size_t>(part.argument) >= args.size()) {
      return fail(why, "argument {" + std::to_string(part.argument) + "} is beyond the " + std::to_string(args.size()) +
                           " given");
    }
    const Arg& arg = args[static_cast<std::size_t>(part.argument)];
    switch (part.kind) {
      case MessagePart::Kind::literal:
        break;
      case MessagePart::Kind::argument:
        switch (arg.kind) {
          case ArgKind::text:
          case ArgKind::choice:
            out += arg.str;
            break;
          case ArgKind::integer:
          case ArgKind::count:
            if (numbers != nullptr) {
              out += numbers->integer(arg.number);
            } else {
              rules.appendGrouped(arg.number, out);
            }
            break;
          case ArgKind::integerPlain:
          case ArgKind::countPlain:
            if (numbers != nullptr) {
              std::string plain;
              appendPlainDigits(arg.number, plain);
              out += numbers->localDigits(plain);
            } else {
              appendPlainDigits(arg.number, out);
            }
            break;
          case ArgKind::percent:
            if (numbers != nullptr) {
              std::string percent;
              rules.appendPercent(arg.fraction, percent);
              out += numbers->localDigits(percent);
            } else {
              rules.appendPercent(arg.fraction, out);
            }
            break;
          case ArgKind::unread:
            break;
        }
        break;
      case MessagePart::Kind::plural: {
        if (arg.kind != ArgKind::count && arg.kind != ArgKind::countPlain) {
          return fail(why, "plural part on argument {" + std::to_string(part.argument) + "}, which is no count");
        }
        const Message* branch = choosePluralBranch(part, arg.number, rules);
        if (branch == nullptr) return fail(why, "plural part without \"other\"");
        if (!appendMessage(*branch, args, rules, out, why, numbers)) return false;
        break;
      }
      case MessagePart::Kind::select: {
        if (arg.kind != ArgKind::choice) {
          return fail(why, "select part on argument {" + std::to_string(part.argument) + "}, which is no choice");
        }
        const Message* chosen = chooseSelectCase(part, arg.str);
        if (chosen == nullptr) return fail(why, "select part without \"other\"");
        if (!appendMessage(*chosen, args, rules, out, why, numbers)) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace qm::l10n
