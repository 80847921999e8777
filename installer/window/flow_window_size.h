// Client sizes of the main window.
#pragma once

const int kWindowWidth = 652;
const int kWindowHeight = 412;
const int kCustomWindowHeight = 516;
