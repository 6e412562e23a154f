// orvex-desktop: the program.

#include "desktop/run.hpp"

int main(int argc, char** argv) { return orvex::run(argc, argv, orvex::web_assets(), orvex::icon_assets()); }
