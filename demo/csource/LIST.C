{KELP=CSOURCE.KLP,KELP DEMO,Singly linked list of strings,LIST,LINKED,STRINGS}
#include <stdlib.h>
#include <string.h>

struct node {
    struct node *next;
    char text[1];
};

/* Appends a copy of text at the tail; returns 0 when memory runs out. */
int list_append(struct node **head, const char *text)
{
    size_t len = strlen(text);
    struct node *n = malloc(sizeof *n + len);
    if (!n)
        return 0;
    memcpy(n->text, text, len + 1);
    n->next = NULL;
    while (*head)
        head = &(*head)->next;
    *head = n;
    return 1;
}

void list_free(struct node *head)
{
    while (head) {
        struct node *next = head->next;
        free(head);
        head = next;
    }
}
