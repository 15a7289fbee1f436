// corvaline: the program entry. Everything happens in app_main, which tests call in-process as well.
#include "app/startup/app_main.h"

int main(int argc, char** argv) { return app_main(argc, argv, nullptr); }
