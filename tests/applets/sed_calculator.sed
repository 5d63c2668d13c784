# A calculator: sums and products of whole numbers of any length, one
# expression a line ("123+456", "12*34"); anything else is "error".
#
# A sum works on the first line of the pattern space, "X+Y", digit by
# digit from the right: the two last digits (and a carry) become a count
# of i's after the "=", the count becomes the result digit (and the next
# carry), and the result grows to the left behind the "=". A product
# adds A to a running total once for each unit of every digit of B,
# with the total shifted one place per digit; its state waits on the
# second line while the first one is summed.

/^[0-9][0-9]*+[0-9][0-9]*$/b addstart
/^[0-9][0-9]*\*[0-9][0-9]*$/{
  s/^\([0-9]*\)\*\([0-9]*\)$/M:\1:\2:0/
  b mulstep
}
s/.*/error/
b

# ---- the sum of the first line
:addstart
s/^\([0-9]*\)+\([0-9]*\)/\1+\2=/
:add
/^+=/b addend
# an operand that has run out of digits counts as 0
s/^+/0+/
s/^\([0-9]*\)+=/\1+0=/
# the last digit of each, and the carry, after the "="
s/^\([0-9]*\)\([0-9]\)+\([0-9]*\)\([0-9]\)=\(c\{0,1\}\)/\1+\3=\2\4\5;/
# digits to i's, one digit a round
:unary
s/=\(i*\)0/=\1/
s/=\(i*\)1/=\1i/
s/=\(i*\)2/=\1ii/
s/=\(i*\)3/=\1iii/
s/=\(i*\)4/=\1iiii/
s/=\(i*\)5/=\1iiiii/
s/=\(i*\)6/=\1iiiiii/
s/=\(i*\)7/=\1iiiiiii/
s/=\(i*\)8/=\1iiiiiiii/
s/=\(i*\)9/=\1iiiiiiiii/
s/=\(i*\)c/=\1i/
/=i*[0-9c]/b unary
# ten or more: a carry
s/=iiiiiiiiii\(i*\);/=\1;C/
# the count back to a digit
s/=iiiiiiiii;/=9;/
s/=iiiiiiii;/=8;/
s/=iiiiiii;/=7;/
s/=iiiiii;/=6;/
s/=iiiii;/=5;/
s/=iiii;/=4;/
s/=iii;/=3;/
s/=ii;/=2;/
s/=i;/=1;/
s/=;/=0;/
# the digit joins the result, the carry waits in front of it
s/=\([0-9]\);C/=c\1/
s/=\([0-9]\);/=\1/
b add
:addend
s/^+=c/+=1/
s/^+=//
s/^0*\([0-9]\)/\1/
/\n/b mulback
b

# ---- the product: state M:A:B:T, and a count of A's still to add
:mulstep
/^M:[0-9]*::/{
  s/^M:[0-9]*:://
  s/^0*\([0-9]\)/\1/
  b
}
# the next digit of B becomes the count; the total moves one place left
s/^M:\([0-9]*\):\([0-9]\)\([0-9]*\):\([0-9]*\)$/M:\1:\3:\40:\2/
:mulcount
t mulcount
/:0$/{
  s/:0$//
  b mulstep
}
s/:1$/:0/
s/:2$/:1/
t muladd
s/:3$/:2/
s/:4$/:3/
t muladd
s/:5$/:4/
s/:6$/:5/
t muladd
s/:7$/:6/
s/:8$/:7/
t muladd
s/:9$/:8/
:muladd
# the sum T+A on a first line of its own, the state below it
s/^M:\([0-9]*\):\([0-9]*\):\([0-9]*\):\([0-9]\)$/\3+\1\
M:\1:\2::\4/
b addstart
:mulback
s/^\([0-9]*\)\nM:\([0-9]*\):\([0-9]*\)::\([0-9]\)$/M:\2:\3:\1:\4/
b mulcount
