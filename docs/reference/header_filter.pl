#!/usr/bin/perl
# Doxygen's input filter for include/zuvogame/*.h (INPUT_FILTER): the
# headers are documented in plain C comments, for people who read them;
# this turns those comments into Doxygen's, so that no header needs markup
# of Doxygen's and every declaration that has a comment is in the reference.
#
#   - The file's first comment documents the file and opens the group
#     zuvogame_<file name> (the manual page zuvogame_<name>(3)), which holds
#     every declaration of the file; the group is titled with the comment's
#     first words, up to a colon or the end of its first sentence.
#   - A comment that starts a line documents the declarations after it (one,
#     or a run of declarations without a blank line between them, which
#     share it); a comment behind an enum value or a struct member documents
#     that value or member (every member of the line).
#   - Left alone: comments behind `}` or a preprocessor line (the closers of
#     extern "C" and of the include guard) and "/* ---- Title ---- */"
#     separators.
#   - Inside comments, what Doxygen would read as markup is escaped
#     (\ @ < > & # % $), except within `code spans`; a quoted text that
#     begins a paragraph becomes a code span.
#
# usage: header_filter.pl HEADER   (writes the filtered header to stdout)
use strict;
use warnings;

my $path = shift @ARGV or die "usage: header_filter.pl HEADER\n";
open(my $in, '<', $path) or die "header_filter.pl: $path: $!\n";
my $text = do { local $/; <$in> };
close($in);
(my $group = $path) =~ s{.*/}{};
$group =~ s{\.h$}{};
$group = "zuvogame_$group";

# The words of a comment, without its frame, escaped outside code spans.
sub body {
  my ($inner) = @_;
  $inner =~ s{^[ \t]*\*(?!/)[ ]?}{}mg;
  # A paragraph that begins with a quoted text begins with a code span:
  # Doxygen's manual pages turn the quote into ', which would start a line
  # that groff reads as a request.
  $inner =~ s{(\A|\n[ \t]*\n)([ \t]*)("[^"\n]*")}{$1$2`$3`}g;
  my @parts = split(/(`[^`\n]*`)/, $inner);
  for my $part (@parts) {
    next if $part =~ /^`/;
    $part =~ s{([\\@<>&#%\$])}{\\$1}g;
  }
  return join('', @parts);
}

# Edits by position: [where, how many characters it replaces, new text].
my @edits;
my $first = 1;
while ($text =~ m{/\*(.*?)\*/}sg) {
  my ($inner, $start, $end) = ($1, $-[0], $+[0]);
  my $line_start = rindex($text, "\n", $start - 1) + 1;
  my $before = substr($text, $line_start, $start - $line_start);
  my $length = $end - $start;
  if ($before =~ /^\s*$/ && $first) {
    $first = 0;
    my $words = body($inner);
    (my $title = $words) =~ s/^\s+//;
    $title =~ s/\.\s.*//s;
    $title =~ s/:.*//s;  # "zuvogame IPC: what it is" is titled "zuvogame IPC"
    $title =~ s/\s+/ /g;
    push @edits, [$start, $length,
                  "/** \\file\n$words */\n/** \\defgroup $group $title\n$words\n\@{ */"];
  } elsif ($before =~ /^\s*$/ && $inner !~ /^\s*-{3,}/) {
    push @edits, [$start, $length, "/**" . body($inner) . "*/"];
    # A run of declarations right after the comment (no blank line) shares it.
    my $rest = substr($text, $end);
    if ($rest =~ /^[^\n]*\n((?:[ \t]*[^\s\/#][^\n]*\n)+)/) {
      my ($run, $run_end) = ($1, $end + $+[1]);
      my $count = () = $run =~ /;\s*$/mg;
      if ($count > 1 && $run !~ /[{}]/) {
        push @edits, [$line_start, 0, "/**\@{*/\n"];
        push @edits, [$run_end, 0, "/**\@}*/\n"];
      }
    }
  } elsif ($before =~ /^\s*[A-Za-z_][A-Za-z0-9_]*\s*=\s*[^;{}]*$/) {
    push @edits, [$start, $length, "/**<" . body($inner) . "*/"];
  } elsif ($before =~ /^\s*[^\s#{}][^{}]*;\s*$/) {
    # Struct members: a comment behind several on one line is for each.
    my $doc = "/**<" . body($inner) . "*/";
    while ($before =~ /;(?=.*;)/g) {
      push @edits, [$line_start + $+[0], 0, " $doc"];
    }
    push @edits, [$start, $length, $doc];
  }
}
my $out = '';
my $pos = 0;
# Inserts before the replacement at the same place.
for my $edit (sort { $a->[0] <=> $b->[0] || $a->[1] <=> $b->[1] } @edits) {
  my ($at, $length, $new) = @$edit;
  $out .= substr($text, $pos, $at - $pos) . $new;
  $pos = $at + $length;
}
$out .= substr($text, $pos);
print $out, "\n/** \@} */\n";
