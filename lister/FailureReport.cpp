#include "lister/FailureReport.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "text/text.h"

namespace eplist {
namespace {

thread_local std::vector<const char*> unwoundFrames;

std::string KindName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  std::string kind = status == 0 && name ? name.get() : type.name();
  // std::throw_with_nested wraps the thrown type; report the type the code threw.
  constexpr std::string_view wrapper = "std::_Nested_exception<";
  if (kind.starts_with(wrapper) && kind.ends_with('>'))
    kind = kind.substr(wrapper.size(), kind.size() - wrapper.size() - 1);
  return kind;
}

// Appends "Kind: message" of `failure` and of every nested cause.
void DescribeChain(const std::exception_ptr& failure, std::string& out) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // A message may carry a server's text: it must neither drive the terminal nor start a line.
    out += KindName(typeid(e)) + ": " + text::CleanServerText(e.what(), std::string::npos);
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      out += " ---> ";
      DescribeChain(std::current_exception(), out);
    }
  } catch (...) {
    out += "unknown failure";
  }
}

}  // namespace

CallFrame::CallFrame(const char* function) : function_(function), uncaught_(std::uncaught_exceptions()) {}

CallFrame::~CallFrame() {
  if (std::uncaught_exceptions() > uncaught_) unwoundFrames.push_back(function_);
}

void ForgetCallFrames() { unwoundFrames.clear(); }

std::string DescribeUnhandled(const std::exception_ptr& failure) {
  std::string out = "Unhandled Exception: ";
  DescribeChain(failure, out);
  for (const char* function : unwoundFrames) {
    out += "\r\n   at Program.";
    out += function;
  }
  return out;
}

}  // namespace eplist
