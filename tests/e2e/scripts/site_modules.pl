# Uses modules added to site\lib: compiled ones (Clone, Text::CSV_XS,
# Params::Util, Class::XSAccessor, Template::Stash::XS, the DBI driver
# DBD::SQLite built against the box's DBI), pure-Perl ones
# (Template, and Tiny::Greeting from a distribution folder), and answers
# what each did and the folder each was loaded from.
use strict;
use warnings;
use Clone qw(clone);
use Text::CSV_XS;
use Params::Util qw(_ARRAY);
use Template;
use Template::Stash::XS;
use Tiny::Greeting;
use DBI;
use DBD::SQLite;

package Point { use Class::XSAccessor accessors => [qw(x y)]; sub new { my $c = shift; bless {@_}, $c } }

binmode STDOUT;
print "Content-Type: text/plain\n\n";
my $data = { list => [1, [2, 3]] };
my $copy = clone($data);
$copy->{list}[1][0] = 9;
print "clone: $data->{list}[1][0] $copy->{list}[1][0]\n";
my $csv = Text::CSV_XS->new({ binary => 1 });
$csv->parse(q{a,"b,c",d}) or die;
print "csv: ", join('|', $csv->fields), "\n";
print "params: ", (_ARRAY([1]) ? 'array' : 'none'), " ", (_ARRAY([]) ? 'array' : 'none'), "\n";
my $p = Point->new(x => 3, y => 4);
print "accessor: ", $p->x * $p->y, "\n";
my $tt = Template->new(STASH => Template::Stash::XS->new);
$tt->process(\"Hello [% name %], [% items.join(', ') %]", { name => 'World', items => [1, 2] }, \my $out)
    or die $tt->error;
print "template: $out\n";
print "tiny: ", Tiny::Greeting::greet('site'), "\n";
my $dbh = DBI->connect("dbi:SQLite:dbname=:memory:", "", "", { RaiseError => 1 });
print "sqlite: ", $dbh->selectrow_array("SELECT 6 * 7"), "\n";
for my $file (qw(Clone.pm Text/CSV_XS.pm Params/Util.pm Class/XSAccessor.pm Template.pm Template/Stash/XS.pm
                 Tiny/Greeting.pm DBD/SQLite.pm)) {
    print "from $file: $INC{$file}\n";
}
print "from SQLite.dll: $_\n" for grep { /SQLite\.dll$/i } @DynaLoader::dl_shared_objects;
