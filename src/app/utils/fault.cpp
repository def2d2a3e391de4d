/*
 * Turns a fault held in an exception pointer into text, either for an ERROR line in the log or,
 * through the terminate handler, for a last line on standard error.
 */
#include "app/utils/fault.h"

#include <cstdlib>
#include <unistd.h>

#include "app/logger/logger.h"

namespace utils {

namespace {

// Writes straight to the descriptor and leaves through _Exit, so no logger lock, stream buffer or
// exit handler runs after the failure.
[[noreturn]] void reportFaultAndExit() {
  std::exception_ptr fault = std::current_exception();
  std::string text = "fatal error: " + (fault ? FaultText(fault) : std::string("terminate called")) + "\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
  std::_Exit(2);
}

}  // namespace

std::string FaultText(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text;
  } catch (...) {
    return "unknown fatal error";
  }
}

void recoverAndLog(std::exception_ptr fault) { logger::Log.Error("%s", FaultText(fault)); }

void InstallFaultReporter() { std::set_terminate(reportFaultAndExit); }

}  // namespace utils
