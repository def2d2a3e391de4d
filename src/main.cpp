#include "app/logger/logger.h"

int main() {
  logger::Log.Info("Start launcher");
  logger::Log.Info("Close launcher");
  return 0;
}
