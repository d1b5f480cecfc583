/*
 * Declares the step that writes OS scalars into a snapshot tree.
 */
#pragma once

class DATACOLLECTOR;
class MIBTREE;

void CollectOsScalars(DATACOLLECTOR* collector, bool first_cycle, MIBTREE* snapshot);
