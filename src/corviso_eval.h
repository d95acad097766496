// The evaluator's comparison of two chord label lists over time.
//
// Use (the program corviso_eval does this for one pair or for every pair of two directories):
//  1. matrixoutput = 1;                    // confusion matrix in the report: 0 none, 1 seconds, 2 counts
//  2. std::vector<msec_val_pair> a = readinLabelfile("rec/song.txt"), b = readinLabelfile("ref/song.txt");
//  3. float d = corviso_eval(a, b, "out/ce_song.txt");   // nullptr: report to standard output
//        d (e.g. 12.5f) is the number of seconds in which the chords differ, -1 when a list holds
//        fewer than two labels (then nothing is written).
//  4. countMatchAll (e.g. 3.0f) now holds the seconds in which either label was the wildcard "*";
//     the compared length is min(a.back().sec, b.back().sec) - countMatchAll.
//
// Chord labels compare equal when they share an alternative ("/"-separated) whose pitch names
// agree up to flats/sharps (Db = C#) and whose type names agree in their first three letters
// (Maj = Maj7); "*" equals everything.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Labelfile.h"

// One cell of the confusion matrix.
struct cfm_content {
    int count = 0;      // segments in which the row label met the column label, e.g. 3
    float sec = 0.0f;   // their total length in seconds, e.g. 12.25f
};
typedef std::map<std::string, cfm_content> CFL;  // one row: column label -> cell
typedef std::map<std::string, CFL> CFM;          // row label -> row

extern float countMatchAll;  // wildcard seconds of the latest comparison
extern int matrixoutput;     // 0 no matrix, 1 seconds per cell, 2 segment counts per cell

// Sharp name of a flat pitch name ("Db" -> "C#", "Cb" -> "B"); other texts unchanged.
std::string enharmonic(std::string pitch);
// Every flat pitch name inside s replaced by its sharp name ("DbMaj/BbMin" -> "C#Maj/A#Min").
std::string enharmonicChange(std::string s);
// Whether two chord type names agree in their first three characters ("Maj" and "Maj7").
bool compareStyle(std::string s1, std::string s2);
// Whether two chord labels name the same chord (see above).
bool compareChords(std::string c1, std::string c2);
// Text of the confusion matrix; type 1 prints seconds, type 2 counts.
std::string printcfmatrix(const CFM& confusionmatrix, const std::set<std::string>& keys, int type);
// Compares v1 (rows) with v2 (columns), writes the report and returns the differing seconds.
float corviso_eval(std::vector<msec_val_pair>& v1, std::vector<msec_val_pair>& v2, const char* outputfile);
