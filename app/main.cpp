// odrview: the dash-camera recording viewer.
#include <QApplication>

#include <memory>

#include "AppDelegate.h"
#include "ViewController.h"
#include "app_main.h"

int main(int argc, char** argv) { return odrview_main(argc, argv); }
