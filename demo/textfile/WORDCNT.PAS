{KELP=TEXTFILE.KLP,KELP DEMO,Counts lines and words of a text file,TEXT,COUNT,WORDS,LINES}
program WordCount;

var
  F: Text;
  Line: string;
  Lines, Words, I: LongInt;
  InWord: Boolean;
begin
  if ParamCount < 1 then
  begin
    WriteLn('usage: WORDCNT file');
    Halt(1);
  end;
  Assign(F, ParamStr(1));
  Reset(F);
  Lines := 0;
  Words := 0;
  while not Eof(F) do
  begin
    ReadLn(F, Line);
    Inc(Lines);
    InWord := False;
    for I := 1 to Length(Line) do
      if Line[I] in [' ', #9] then
        InWord := False
      else if not InWord then
      begin
        InWord := True;
        Inc(Words);
      end;
  end;
  Close(F);
  WriteLn(Lines, ' lines, ', Words, ' words');
end.
