// The local publisher: a report server and a download server on one port, for
// the demo and for trying the launcher by hand.
//
//   publisher [--port N] [--root FOLDER]
//
// POST /v1/report/log   prints the report's form fields and answers code 0
// GET  /...             files under FOLDER (the download server's layout)
#include <httplib.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  int port = 18480;
  std::string root = "publisher";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--port") port = std::atoi(argv[i + 1]);
    else if (option == "--root") root = argv[i + 1];
  }

  httplib::Server server;
  server.Post("/v1/report/log", [](const httplib::Request& request, httplib::Response& response) {
    std::cout << "report:";
    for (const char* field : {"event", "aid", "uid", "level", "detail"}) {
      std::cout << " " << field << "=" << request.get_param_value(field);
    }
    std::cout << std::endl;
    response.set_content(R"({"code":0,"msg":"ok"})", "application/json");
  });
  if (!server.set_mount_point("/", root)) {
    std::cerr << "publisher: no folder " << root << ", serving reports only" << std::endl;
  }
  std::cout << "publisher: listening on 127.0.0.1:" << port << std::endl;
  if (!server.listen("127.0.0.1", port)) {
    std::cerr << "publisher: cannot listen on 127.0.0.1:" << port << std::endl;
    return 1;
  }
}
