// The publisher: lays out game and launcher versions in a folder and serves
// them to launchers (version API, download server), beside the report server.
// `publisher --help` shows the commands.
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "publish.h"
#include "server.h"

int main(int argc, char** argv) {
  using publisher::CommandLine;
  CommandLine commandLine;
  if (base::Error error = publisher::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), commandLine)) {
    std::cerr << "publisher: " << error.Message() << "\n(publisher --help shows the commands)" << std::endl;
    return 2;
  }
  switch (commandLine.command) {
    case CommandLine::Command::Help:
      std::cout << publisher::kUsage;
      return 0;
    case CommandLine::Command::Serve:
      return publisher::Serve(commandLine.serve);
    case CommandLine::Command::Publish: {
      std::string summary;
      if (base::Error error = publisher::Publish(commandLine.publish, summary)) {
        std::cerr << "publisher: " << error.Message() << std::endl;
        return 1;
      }
      std::cout << "publisher: " << summary << std::endl;
      return 0;
    }
  }
  return 2;
}
